// The default transpiler's device entry at level 0 without a coupling graph
// against the same passes run as separate objects, which go the whole way
// through the gate graph: the same program node for node (gates bit for bit,
// measurements), and the same refusals.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/QProg.h"
#include "TranspilerTestSupport.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

constexpr size_t kQubits = 12;

// Distinct qubits, drawn without repeats.
std::vector<size_t> draw_qubits(std::mt19937_64& engine, size_t count) {
  std::vector<size_t> qubits;
  while (qubits.size() < count) {
    const size_t q = engine() % kQubits;
    if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
  }
  return qubits;
}

// One- and two-qubit gates, some daggered, some with controls that take them
// to three or four qubits, Toffolis, wide barriers and measurements; with
// `circuits`, some of it inside circuits carrying their own dagger and
// control records.
QProg random_program(size_t count, uint64_t seed, bool circuits) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  const GateType one[] = {H, T, S, RX, RY, RZ, U3, X, Y, Z, P};
  const GateType two[] = {CNOT, CZ, SWAP, CP, RZZ, ISWAP, RXX};
  const auto gate = [&] {
    const std::vector<double> p = {angle(engine), angle(engine), angle(engine)};
    const uint64_t draw = engine() % 100;
    QGate made;
    if (draw < 4) {
      made = QGate(TOFFOLI, draw_qubits(engine, 3), {});
    } else if (draw < 6) {
      made = QGate(BARRIER, draw_qubits(engine, 4), {});
    } else if (draw < 14) {
      const auto q = draw_qubits(engine, 4);
      made = draw % 2 ? QGate(one[engine() % std::size(one)], {q[0]}, p) : QGate(two[engine() % std::size(two)], {q[0], q[1]}, p);
      made.control_in_place(std::vector<size_t>(q.begin() + 2, q.begin() + 2 + engine() % 2 + 1));
    } else if (draw < 55) {
      made = QGate(one[engine() % std::size(one)], draw_qubits(engine, 1), p);
    } else {
      made = QGate(two[engine() % std::size(two)], draw_qubits(engine, 2), p);
    }
    if (engine() % 4 == 0 && made.gate_type() != BARRIER) made.dagger_in_place();
    return made;
  };
  QProg prog;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t draw = engine() % 100;
    if (draw < 3) {
      prog << QMeasure(Qubit(engine() % kQubits), CBit(engine() % 4));
    } else if (circuits && draw < 8) {
      QCircuit circuit;
      for (size_t k = 0; k < 4; ++k) circuit << gate();
      if (draw % 2) circuit.dagger_in_place();
      prog << circuit;
    } else {
      prog << gate();
    }
  }
  return prog;
}

// `more`'s nodes after `prog`'s, not nested in a program of their own (which
// the device entry leaves to the graph's road).
void append_nodes(QProg& prog, const QProg& more) {
  for (const QProgNode& node : more.m_nodes) prog << node;
}

// The default passes, as objects of their own: the transpiler cannot tell
// them for its default ones.
struct OwnPasses {
  InitPass init{"default", 1};
  OptimizationPass pre{"pre", 1};
  LayoutPass layout{"default", 1};
  RoutingPass routing{"default", 1};
  OptimizationPass post{"post", 1};
  Transpiler transpiler{{init, pre, layout, routing, post}};
};

void expect_same_programs(const QProg& got, const QProg& want) {
  ASSERT_EQ(got.m_nodes.size(), want.m_nodes.size());
  for (size_t i = 0; i < got.m_nodes.size(); ++i) {
    ASSERT_EQ(got.m_nodes[i].index(), want.m_nodes[i].index()) << "node " << i;
    if (const auto* g = std::get_if<QGate>(&got.m_nodes[i])) {
      transpiler_test::expect_same_gate(*g, std::get<QGate>(want.m_nodes[i]), "node " + std::to_string(i));
      if (::testing::Test::HasFatalFailure()) return;
    } else if (const auto* m = std::get_if<QMeasure>(&got.m_nodes[i])) {
      const QMeasure& w = std::get<QMeasure>(want.m_nodes[i]);
      EXPECT_EQ(m->get_qubit(), w.get_qubit()) << "node " << i;
      EXPECT_EQ(m->get_cbit().m_index, w.get_cbit().m_index) << "node " << i;
    }
  }
  EXPECT_EQ(got.qubits(), want.qubits());
  EXPECT_EQ(got.cbits(), want.cbits());
}

// What a call raised: its type and message, or "" when it returned.
template <typename Call>
std::string raised(Call call) {
  try {
    call();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
  return "";
}

const std::vector<std::vector<std::string>>& bases() {
  static const std::vector<std::vector<std::string>> table = {
      {"CNOT", "U3"}, {"CZ", "RX", "RZ"}, {"CZ", "RZ", "X1"}, {"CNOT", "U1", "U3"}, {"CZ", "RPHI", "RZ"}};
  return table;
}

}  // namespace

TEST(DeviceLevelZero, DefaultPassesMatchTheirGraphRoadNodeForNode) {
  OwnPasses own;
  for (const auto& basis : bases()) {
    for (bool circuits : {false, true}) {
      for (size_t count : {0u, 40u, 3000u}) {
        SCOPED_TRACE(::testing::Message() << basis[0] << "/" << basis[1] << ", " << count << " operations, circuits "
                                          << circuits);
        const QProg prog = random_program(count, 31 + count, circuits);
        const QProg want = own.transpiler.transpile(prog, {}, {}, 0, basis);
        expect_same_programs(Transpiler().transpile(prog, {}, {}, 0, basis), want);
      }
    }
  }
}

// Programs the list of gates does not cover: an oracle, a noise node, a
// nested program kept whole.
TEST(DeviceLevelZero, ProgramsLeftToTheGraphRoadMatchToo) {
  OwnPasses own;
  QProg base = random_program(500, 5, true);
  QProg with_oracle = base;
  with_oracle << QOracle({1, 2}, QGate(CNOT, {1, 2}, {}).matrix(true)) << QOracle({3, 4, 5}, QGate(TOFFOLI, {3, 4, 5}, {}).matrix(true));
  with_oracle << random_program(100, 6, false);
  QProg with_noise = base;
  with_noise << Karus({2}, {{1, 0, 0, 1}}) << random_program(100, 7, false);
  QProg nested = random_program(50, 8, false);
  nested.m_is_dynamic = true;
  QProg with_nested = base;
  with_nested << nested << random_program(100, 9, false);
  for (const QProg* prog : {&with_oracle, &with_noise, &with_nested}) {
    for (const auto& basis : bases()) {
      SCOPED_TRACE(::testing::Message() << basis[0] << "/" << basis[1]);
      const std::string own_raised = raised([&] { own.transpiler.transpile(*prog, {}, {}, 0, basis); });
      const std::string default_raised = raised([&] { Transpiler().transpile(*prog, {}, {}, 0, basis); });
      EXPECT_EQ(default_raised, own_raised);
      if (own_raised.empty())
        expect_same_programs(Transpiler().transpile(*prog, {}, {}, 0, basis), own.transpiler.transpile(*prog, {}, {}, 0, basis));
    }
  }
}

// Gates refused deep in a long program, by the unrolling, by the graph or by
// the translation's steps, alone and two at a time (the earlier refused at
// a later step): the same exception and message either way.
TEST(DeviceLevelZero, RefusalsMatchTheGraphRoad) {
  OwnPasses own;
  QGate no_targets(X, {3}, {});
  no_targets.m_control_qubits = {1, 2};
  no_targets.m_target_qubits.clear();
  QGate unnamed_three(GATE_UNDEFINED, {1, 2, 3}, {});
  // Beyond the qubits a gate is built on: only written into its list.
  QGate far(H, {0}, {});
  far.m_target_qubits = {uint64_t{1} << 31};
  QGate far_toffoli(TOFFOLI, {1, 2, 3}, {});
  far_toffoli.m_target_qubits[2] = uint64_t{1} << 32;
  QGate bare_measure(Measure, {2}, {});  // without its bit
  const QGate bare_rx(RX, {4}, {});                            // no angle: the translation refuses it
  const QGate bare_rzz = QGate(RZZ, {4, 5}, {}).control({6});  // no angle: the unrolling refuses it
  const QGate bare_cp = QGate(P, {7}, {}).control({8});        // no angle: the controlled kind refuses it
  // An infinite angle: its translation makes gates at +inf and at -inf,
  // which the constructor refuses with different messages; daggered, they
  // are written in reverse, and the refusal is still the first made.
  QGate endless_crz = QGate(RZ, {5}, {0.5}).control({4}).dagger();
  endless_crz.m_parameters = {std::numeric_limits<double>::infinity()};
  const std::vector<std::vector<QGate>> refused = {
      {bare_rx}, {bare_rzz}, {bare_cp}, {bare_measure}, {far}, {far_toffoli}, {no_targets}, {unnamed_three},
      {bare_rx, bare_rzz}, {bare_cp, bare_rzz}, {bare_rx, bare_cp}, {bare_measure, bare_cp}, {bare_rx, bare_measure},
      {bare_cp, far}, {bare_rzz, no_targets}, {endless_crz}, {bare_cp, endless_crz}, {endless_crz, bare_rzz},
  };
  for (size_t k = 0; k < refused.size(); ++k) {
    for (bool nested : {true, false}) {
      QProg prog = random_program(2000, 12, true);
      for (const QGate& gate : refused[k]) {
        prog << gate;
        if (nested)
          prog << random_program(300, 13 + k, false);
        else
          append_nodes(prog, random_program(300, 13 + k, false));
      }
      for (const auto& basis : bases()) {
        SCOPED_TRACE(::testing::Message() << "refused gates " << k << ", " << basis[0] << "/" << basis[1] << ", nested "
                                          << nested);
        const std::string want = raised([&] { own.transpiler.transpile(prog, {}, {}, 0, basis); });
        EXPECT_EQ(raised([&] { Transpiler().transpile(prog, {}, {}, 0, basis); }), want);
        if (want.empty())
          expect_same_programs(Transpiler().transpile(prog, {}, {}, 0, basis), own.transpiler.transpile(prog, {}, {}, 0, basis));
      }
    }
  }
}

// Gates whose translation the output's length is not reserved for (a
// controlled RPHI goes through an oracle, counted as one gate), many of them
// among ordinary ones, so that the output's list grows while it is written.
TEST(DeviceLevelZero, TranslationsLongerThanReservedMatchTheGraphRoad) {
  OwnPasses own;
  std::mt19937_64 engine(77);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  QProg prog = random_program(200, 14, false);
  for (size_t i = 0; i < 300; ++i) {
    const auto q = draw_qubits(engine, 2);
    QGate rphi = QGate(RPHI, {q[0]}, {angle(engine), angle(engine)}).control({q[1]});
    if (i % 3 == 0) rphi.dagger_in_place();
    prog << rphi;
    append_nodes(prog, random_program(3, 15 + i, false));
  }
  for (const auto& basis : bases()) {
    SCOPED_TRACE(::testing::Message() << basis[0] << "/" << basis[1]);
    const std::string want = raised([&] { own.transpiler.transpile(prog, {}, {}, 0, basis); });
    EXPECT_EQ(raised([&] { Transpiler().transpile(prog, {}, {}, 0, basis); }), want);
    if (want.empty())
      expect_same_programs(Transpiler().transpile(prog, {}, {}, 0, basis), own.transpiler.transpile(prog, {}, {}, 0, basis));
  }
}
