/*
 * Checks that bad input to the basis translation raises the expected kind of exception and leaves
 * the caller's data as it was. Each table row pairs a call with a check, both closures over one
 * shared set of locals. Rows that need gates refill those locals through reset, so a row's check
 * is only meaningful right after its own call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "BasisTestSupport.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"

using namespace Korvo3;

namespace {

enum class Kind { Runtime, Invalid, OutOfRange };

struct BadCase {
  const char* what;
  Kind kind;
  std::function<void()> run;        // the call on fresh inputs
  std::function<bool()> unchanged;  // the inputs as they were (apart from documented extensions)
};

// True only if body throws the expected kind; a normal return gives false. The order of the
// handlers is free, as out_of_range and invalid_argument derive from logic_error, not
// runtime_error. An exception outside these three families passes through to the test framework.
bool raised(Kind kind, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::out_of_range&) {
    return kind == Kind::OutOfRange;
  } catch (const std::invalid_argument&) {
    return kind == Kind::Invalid;
  } catch (const std::runtime_error&) {
    return kind == Kind::Runtime;
  }
  return false;
}

}  // namespace

TEST(BadInput, ClearErrorsBeforeAnythingChanges) {
  const BasicTranslationPass pass("default", 1);
  const TranspilationParameter param({}, "default", "default", "decay", "default", "default", "default", 1,
                                     {CNOT, U3});
  QProg prog;
  QProg chip;
  DAGQCircuit graph;
  std::vector<QGate> gates;
  std::unordered_set<GateType> kinds;
  std::vector<GateType> basic;
  std::vector<double> phases;
  // Restores all the gate inputs together, with kinds and graph built from the same list so that
  // they agree. The basis is reset too, because a call may extend it and the next row would
  // otherwise start with the longer list.
  auto reset = [&](std::vector<QGate> list) {
    prog = QProg();
    chip = QProg();
    graph = DAGQCircuit();
    gates = list;
    kinds.clear();
    for (const auto& g : list) {
      kinds.insert(g.gate_type());
      graph.append(g);
    }
    basic = {CNOT, U3};
  };
  auto programs_empty = [&] { return prog.m_nodes.empty() && chip.m_nodes.empty(); };
  // Compares the number of gates, not their content.
  auto graph_kept = [&](size_t n) { return graph.get_num_gates() == n; };

  const BadCase cases[] = {
      {"qubit above max_qubit", Kind::OutOfRange,
       [&] {
         reset({QGate(CNOT, {0, 4}, {})});
         pass.merage_and_translation(gates, prog, kinds, 1, 0, 1, basic);
       }, [&] { return programs_empty(); }},
      {"qubit above max_qubit, chip form", Kind::OutOfRange,
       [&] {
         reset({QGate(X, {3}, {})});
         pass.merage_and_translation(gates, prog, kinds, 1, 0, 1, {RPHI, CZ}, {}, false);
       }, [&] { return programs_empty(); }},
      {"qubit above max_qubit, JSON", Kind::OutOfRange,
       [&] {
         reset({QGate(X, {3}, {})});
         pass.merage_and_translation_to_json(gates, prog, chip, kinds, 1, 0, 1, {RPHI, CZ}, {}, false, 1, 1, 1, 0, {});
       }, [&] { return programs_empty(); }},
      {"JSON outside RPhi mode with gates", Kind::Runtime,
       [&] {
         // Qubit 0 is used so that the range check, which would give OutOfRange, cannot be the
         // cause; the basis {CNOT, U3} is what differs from the JSON row above.
         reset({QGate(X, {0}, {})});
         pass.merage_and_translation_to_json(gates, prog, chip, kinds, 0, 0, 1, {CNOT, U3}, {}, false, 1, 1, 1, 0, {});
       }, [&] { return programs_empty(); }},
      {"MS has no rule", Kind::Runtime,
       [&] {
         reset({QGate(MS, {0, 1}, {})});
         pass.merage_and_translation(gates, prog, kinds, 1, 0, 0, basic);
       }, [&] { return programs_empty(); }},
      {"Measure gate without classical bit", Kind::Invalid,
       [&] {
         // A valid H comes before the faulty gate. A translation that wrote its output gate by
         // gate would leave the H in prog, and the check for empty programs would fail.
         reset({QGate(H, {0}, {}), QGate(Measure, {0}, {})});
         pass.merage_and_translation(gates, prog, kinds, 0, 0, 1, basic);
       }, [&] { return programs_empty(); }},
      {"two controls, graph form", Kind::Runtime,
       [&] {
         // The graph starts with two gates and must still hold two after the throw, so the valid H
         // may not have been replaced by its translation either.
         reset({QGate(H, {0}, {}), QGate(X, {2}, {0, 1}, {})});
         pass.operate(graph, param);
       }, [&] { return graph_kept(2); }},
      {"kind without a way into the basis, graph form", Kind::Runtime,
       [&] {
         reset({QGate(H, {0}, {}), QGate(TOFFOLI, {0, 1, 2}, {})});
         pass.operate(graph, param);
       }, [&] { return graph_kept(2); }},
      {"kind without a way into the basis, program form", Kind::Runtime,
       [&] {
         // Starting from the two kinds set by reset, a size of 4 afterwards means two were added
         // before the throw.
         reset({QGate(MS, {0, 1}, {})});
         pass.operate(graph, prog, basic);
       }, [&] { return programs_empty() && basic.size() == 4; }},  // the list is extended first
      {"Measure gate without classical bit, program form", Kind::Invalid,
       [&] {
         reset({QGate(CNOT, {0, 1}, {}), QGate(Measure, {0}, {})});
         pass.operate(graph, prog, basic);
       }, [&] { return programs_empty(); }},
      {"one-qubit kind without a matrix", Kind::Runtime,
       [&] {
         reset({});
         QGate unnamed(H, {0}, {});
         // Replacing the kind after construction keeps the valid qubit list of an H, so only the
         // kind can be at fault.
         unnamed.m_gate_type = static_cast<GateType>(12);
         prog << QGate(X, {0}, {}) << unnamed;
         pass.optimization_q1_gate(prog, basic);
       }, [&] { return prog.m_nodes.size() == 2; }},
      {"rule given another kind", Kind::Invalid, [&] { translate_x_to_u3(QGate(Y, {0}, {})); }, [] { return true; }},
      {"rule given too few parameters", Kind::Invalid, [&] { translate_u4_to_u3(QGate(U4, {0}, {0.1})); },
       [] { return true; }},
      {"chip conversion of H", Kind::Runtime,
       [&] {
         phases = {0.5};
         decompose_to_RPhi(QGate(H, {0}, {}), phases, {}, false);
       }, [&] { return phases[0] == 0.5; }},
      {"chip conversion beyond the phase list", Kind::OutOfRange,
       [&] {
         // The list has a single entry, at index 0, so qubit 3 points past its end. The existing
         // phase must survive the throw.
         phases = {0.5};
         decompose_to_RPhi(QGate(RZ, {3}, {0.1}), phases, {}, false);
       }, [&] { return phases[0] == 0.5; }},
      {"circuit form of operate", Kind::Runtime,
       [&] {
         // The circuit is a temporary, which leaves nothing to compare afterwards.
         pass.operate(QCircuit(), param);
       }, [&] { return true; }},
  };
  for (const BadCase& c : cases) {
    // The call must run before the check on its inputs. EXPECT rather than ASSERT lets the
    // remaining rows run after a failure, and the row's text names the one that failed.
    EXPECT_TRUE(raised(c.kind, c.run)) << c.what;
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
}
