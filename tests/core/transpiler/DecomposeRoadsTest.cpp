// decompose(circuit, names) takes two roads of its own: the block collapsing
// rounds on the gates in place, and the merging translation written straight
// into the circuit. Each must give what the general road gives (the
// optimisation pass on the graph, the merging translation into a program),
// gate for gate, bit for bit, global phase included.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <unordered_set>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "TranspilerTestSupport.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"

using namespace Korvo3;
using transpiler_test::expect_same_gates;
using transpiler_test::mixed_gates;

namespace {

// Gates on a few qubits, so that blocks form often: oracles and barriers
// among them and, when asked, gates on three qubits.
transpiler_test::GateMix decompose_mix(bool wide, size_t qubits = 8) {
  return {.qubits = qubits, .oracles = true, .barriers = true, .wide = wide};
}

TranspilationParameter parameter(const std::vector<GateType>& basic) {
  return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", 2, basic);
}

DAGQCircuit unrolled_graph(const std::vector<QGate>& gates) {
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  InitPass("default", 1).operate(graph, parameter({CNOT, U3}));
  return graph;
}

}  // namespace

// Below and above the block count where the rounds work on four threads (on
// three qubits, 12000 gates make a few thousand blocks); several rounds happen
// where a collapsed block meets another gate on its pair.
TEST(DecomposeRoads, BlockRoundsInPlaceMatchThePassOnTheGraph) {
  for (size_t count : {40u, 400u, 12000u}) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      for (bool wide : {false, true}) {
        SCOPED_TRACE(::testing::Message() << count << " gates, seed " << seed << ", wide " << wide);
        const std::vector<QGate> gates =
            mixed_gates(count, seed * 101 + count, decompose_mix(wide, count > 1000 ? 3 : 8));
        DAGQCircuit on_graph = unrolled_graph(gates);
        on_graph.m_global_phase = 0.25;
        OptimizationPass("pre", 2).operate(on_graph, parameter({CNOT, U3}));
        DAGQCircuit in_place = unrolled_graph(gates);
        in_place.m_global_phase = 0.25;
        const std::vector<QGate> taken = internal::synthesise_blocks_taking_gates(in_place);
        expect_same_gates(taken, on_graph.gate_list());
        EXPECT_EQ(in_place.m_global_phase, on_graph.m_global_phase);
        EXPECT_TRUE(in_place.m_node_list.empty());
      }
    }
  }
}

// The circuit road against the program road of the same merging
// translation, on one thread and in chunks; oracles draw from the calling
// thread's engine, reseeded alike for both. The circuit road reads the
// decomposer's gates of an undaggered oracle as values, the program road
// builds them: the gates as given hold oracles of either flag, and the
// blocks the synthesis collapses (on three qubits, where they form most
// often) thousands of undaggered ones.
TEST(DecomposeRoads, MergedTranslationIntoACircuitMatchesTheProgramRoad) {
  const BasicTranslationPass pass("default", 1);
  const std::vector<std::vector<GateType>> bases = {
      {CNOT, U3}, {CZ, RX, RZ}, {CZ, RZ, X1}, {CNOT, U1, U3}, {CZ, U4}, {CNOT, RX, RY, RZ}};
  for (const auto& basic : bases) {
    for (size_t count : {300u, 3000u}) {
      for (int path : {1, 2}) {
        for (bool collapsed : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "basis of " << basic.size() << " kinds starting " << basic[0] << ", "
                                            << count << " gates, path " << path << ", collapsed " << collapsed);
          std::vector<QGate> gates = mixed_gates(count, 17 + count, decompose_mix(false, collapsed ? 3 : 8));
          if (collapsed) {
            double phase = 0.0;
            gates = internal::synthesise_blocks(gates, phase);
          }
          TranslationInputs in = prepare_translation(pass, gates);
          std::vector<QGate> for_program = gates;
          std::unordered_set<GateType> program_kinds = in.kinds;
          QProg prog;
          internal::force_merge_path(path);
          internal::reseed_random_generator(3);
          pass.merage_and_translation(for_program, prog, program_kinds, in.max_qubit, in.heavy_count, 2, basic);
          internal::force_merge_path(0);
          QCircuit circuit;
          internal::reseed_random_generator(3);
          merge_and_translate_into_circuit(pass, gates, circuit, in.kinds, in.max_qubit, in.heavy_count, 2, basic);
          expect_same_gates(circuit.gate_operations(), prog.gate_operations());
        }
      }
    }
  }
}

// The circuit road keeps the matrices of the rules' one-qubit gates, the U4
// angles of merged runs and the translations of two-qubit gates by the exact
// bits they come from, a translation naming its gate's qubits by place.
// Angles a hair apart, in their last bit or only in the sign of a zero,
// daggered and plain forms of one gate, one kind on its qubits in either
// order, and runs that are one constant gate must each come out as the
// program road, which keeps nothing, computes them.
TEST(DecomposeRoads, NearlyEqualGatesTranslateAsTheProgramRoad) {
  const BasicTranslationPass pass("default", 1);
  const double near = std::nextafter(0.3, 1.0);
  const double quarter = std::acos(0.0);
  const std::vector<double> angles = {0.0, -0.0, 0.3, near, 0.3 + 1e-7, -0.3, quarter, std::nextafter(quarter, 0.0)};
  const std::vector<GateType> one = {H, S, T, RZ, RX};
  const std::vector<GateType> two = {CP, RZZ, CZ, ISWAP, SWAP, RZX, CNOT};
  for (const std::vector<GateType>& basic : {std::vector<GateType>{CNOT, U3}, std::vector<GateType>{CZ, RX, RZ},
                                             std::vector<GateType>{CZ, U4}}) {
    for (uint64_t seed : {21u, 22u}) {
      SCOPED_TRACE(::testing::Message() << "basis starting " << basic[0] << ", seed " << seed);
      std::mt19937_64 engine(seed);
      std::vector<QGate> gates;
      for (size_t i = 0; i < 3000; ++i) {
        const size_t a = engine() % 3, b = (a + 1 + engine() % 2) % 3;
        const double angle = angles[engine() % angles.size()];
        const bool is_two = engine() % 3 != 0;
        const GateType kind = is_two ? two[engine() % two.size()] : one[engine() % one.size()];
        const bool angled = kind == CP || kind == RZZ || kind == RZX || kind == RZ || kind == RX;
        QGate gate = is_two ? QGate(kind, std::vector<size_t>{a, b}, angled ? std::vector<double>{angle}
                                                                                : std::vector<double>{})
                            : QGate(kind, std::vector<size_t>{a}, angled ? std::vector<double>{angle}
                                                                          : std::vector<double>{});
        if (engine() % 4 == 0) gate.dagger_in_place();
        gates.push_back(std::move(gate));
      }
      TranslationInputs in = prepare_translation(pass, gates);
      std::vector<QGate> for_program = gates;
      std::unordered_set<GateType> program_kinds = in.kinds;
      QProg prog;
      pass.merage_and_translation(for_program, prog, program_kinds, in.max_qubit, in.heavy_count, 2, basic);
      QCircuit circuit;
      merge_and_translate_into_circuit(pass, gates, circuit, in.kinds, in.max_qubit, in.heavy_count, 2, basic);
      expect_same_gates(circuit.gate_operations(), prog.gate_operations());
    }
  }
}

namespace {

// decompose(circuit, names) against the passes on the circuit's graph,
// translated as decompose translates (the road held above).
void expect_decompose_as_the_passes(const QCircuit& circuit, const std::vector<std::string>& names) {
  const BasicTranslationPass pass("default", 1);
  const std::vector<GateType> basic = resolve_basic_gates(names);
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  internal::reseed_random_generator(8);
  InitPass("default", 1).operate(graph, parameter(basic));
  OptimizationPass("pre", 2).operate(graph, parameter(basic));
  std::vector<QGate> collapsed = graph.gate_list();
  TranslationInputs in = prepare_translation(pass, collapsed);
  QCircuit want;
  merge_and_translate_into_circuit(pass, collapsed, want, in.kinds, in.max_qubit, in.heavy_count, 2, basic);
  internal::reseed_random_generator(8);
  const QCircuit got = decompose(circuit, names);
  expect_same_gates(got.gate_operations(), want.gate_operations());
}

const std::vector<std::vector<std::string>> kDecomposeBases = {{"CNOT", "U3"}, {"CZ", "RX", "RZ"}};

}  // namespace

// The whole route, wide gates unrolled, with and without oracles on one to
// three qubits (which draw from the engine).
TEST(DecomposeRoads, DecomposeMatchesThePassesOnTheGraph) {
  for (const std::vector<std::string>& names : kDecomposeBases) {
    for (uint64_t seed : {4u, 5u, 6u, 7u}) {
      SCOPED_TRACE(::testing::Message() << names[0] << " basis, seed " << seed);
      std::vector<QGate> gates = mixed_gates(1500, seed, decompose_mix(true));
      // Without oracles nothing is admitted and the gates are unrolled as
      // they are read.
      if (seed % 2 == 0)
        std::erase_if(gates, [](const QGate& gate) { return gate.gate_type() == ORACLE; });
      QCircuit circuit;
      for (const QGate& gate : gates) circuit << gate;
      expect_decompose_as_the_passes(circuit, names);
    }
  }
}

// Without oracles a Toffoli's gates are copied from the first one's onto its
// qubits: each form (a TOFFOLI of three targets, an X of two controls, as
// texts read them), daggered or not, on qubits in every order, beside other
// wide gates and gates between, must unroll as the gate builder unrolls it.
TEST(DecomposeRoads, ToffolisUnrollAsTheGateBuilderUnrollsThem) {
  const std::vector<std::array<size_t, 3>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 3, 0}, {4, 0, 2}, {3, 2, 4}};
  for (const std::vector<std::string>& names : kDecomposeBases) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(::testing::Message() << names[0] << " basis, form " << form);
      QCircuit circuit;
      size_t k = 0;
      for (const auto& q : orders) {
        for (bool dagger : {false, true}) {
          QGate gate = form == 0 ? QGate(TOFFOLI, {q[0], q[1], q[2]}, {})
                       : form == 1 ? QGate(X, {q[2]}, {q[0], q[1]}, {})
                                   : (++k % 2 ? QGate(TOFFOLI, {q[0], q[1], q[2]}, {})
                                              : QGate(X, {q[2]}, {q[0], q[1]}, {}));
          if (dagger) gate.dagger_in_place();
          circuit << gate << QGate(RY, {q[1]}, {0.3 + 0.1 * static_cast<double>(k)}) << QGate(CNOT, {q[0], q[2]}, {});
          // Other wide gates, which keep the general road.
          if (k % 3 == 0) circuit << QGate(X, {q[0]}, {q[1], q[2], 5}, {});
          if (k % 4 == 1) circuit << QGate(RZ, {q[1]}, {q[0], q[2]}, {0.7});
          ++k;
        }
      }
      expect_decompose_as_the_passes(circuit, names);
    }
  }
}


// A circuit of gates alone is read node by node; one with nested levels or
// dagger and control records is read through its records. Either way the
// same gates reach the synthesis: each circuit below must decompose as the
// flat circuit of its gates as listed.
TEST(DecomposeRoads, CircuitsWithRecordsDecomposeAsTheirGatesListed) {
  const auto circuit_of = [](const std::vector<QGate>& gates) {
    QCircuit circuit;
    for (const QGate& gate : gates) circuit << gate;
    return circuit;
  };
  struct Case {
    const char* name;
    QCircuit (*make)(const QCircuit& a, const QCircuit& b);
  };
  const std::vector<Case> cases = {
      {"daggered whole", [](const QCircuit& a, const QCircuit&) { return a.dagger(); }},
      {"dagger undone", [](const QCircuit& a, const QCircuit&) { return a.dagger().dagger(); }},
      {"nested, one level daggered",
       [](const QCircuit& a, const QCircuit& b) {
         QCircuit outer;
         outer << a.dagger() << b;
         return outer;
       }},
      {"nested, one level controlled",
       [](const QCircuit& a, const QCircuit& b) {
         QCircuit outer;
         outer << a << b.control({7});
         return outer;
       }},
      {"controlled and daggered whole", [](const QCircuit&, const QCircuit& b) { return b.control({7}).dagger(); }},
  };
  for (const std::vector<std::string>& names : kDecomposeBases) {
    for (uint64_t seed : {11u, 12u}) {
      const QCircuit a = circuit_of(mixed_gates(300, seed, decompose_mix(true, 6)));
      // Oracles and barriers take no controls: the controlled levels are of
      // plain gates.
      const QCircuit b = circuit_of(mixed_gates(200, seed + 50, {.qubits = 6}));
      for (const Case& each : cases) {
        SCOPED_TRACE(::testing::Message() << names[0] << " basis, seed " << seed << ", " << each.name);
        const QCircuit with_records = each.make(a, b);
        const QCircuit listed = circuit_of(with_records.gate_operations());
        internal::reseed_random_generator(9);
        const QCircuit want = decompose(listed, names);
        internal::reseed_random_generator(9);
        const QCircuit got = decompose(with_records, names);
        expect_same_gates(got.gate_operations(), want.gate_operations());
      }
    }
  }
}
