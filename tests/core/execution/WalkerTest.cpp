/*
 * Checks the order in which programs and circuits are walked, and the dagger and controls that
 * reach each gate. Recorder overrides the three process slots and writes down what it is handed,
 * so those tests need no quantum state. The pre-pass tests look at the shared m_traversal_info,
 * where pre_process_operations records measurements and decides whether shots may be sampled from
 * one final state; reset_traversal_for_run has to come first. The last tests walk random circuits
 * with the CPU adapter and compare the result with dense matrix products.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/RozudavMachine/QProgProcessor.h"
#include "ExecutionTestSupport.h"

using namespace execution_test;

namespace {

// Writes one text per visited node: "H0", "S1+" (daggered), "X2c0" (control 0),
// "K01" (noise node on 0 and 1), "M0>3" (qubit 0 into bit 3).
class Recorder : public QProgProcessor {
 public:
  std::vector<std::string> events;

  // The dagger mark and the controls are read from the gate alone. A text such as "H0c5c6"
  // therefore shows that the walker put the enclosing circuits' controls into the gate before
  // handing it over.
  void process_gate(const QGate& gate) override {
    std::string text = gate.name();
    for (size_t q : gate.target_qubits()) text += std::to_string(q);
    if (gate.is_dagger()) text += "+";
    for (size_t c : gate.control_qubits()) {
      text += 'c';
      text += std::to_string(c);
    }
    events.push_back(text);
  }
  // The operators are left out of the text, which is why a test can pass a noise node with an
  // empty operator list.
  void process_karus(const Karus& karus) override {
    std::string text = "K";
    for (size_t q : karus.qubits()) text += std::to_string(q);
    events.push_back(text);
  }
  void process_measure(const QMeasure& measure) override {
    events.push_back("M" + std::to_string(measure.get_qubit()) + ">" + std::to_string(measure.get_cbit().m_index));
  }
};

using Events = std::vector<std::string>;

// The three gates act on different qubits, so each text shows both the gate and its place in the
// order.
QCircuit abc() {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(S, {1}, {}) << QGate(X, {2}, {});
  return c;
}

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

}  // namespace

TEST(ProgramWalker, DaggeredCircuitIsWalkedBackwardsWithDaggeredGates) {
  Recorder r;
  r.process_circuit(abc().dagger());
  EXPECT_EQ(r.events, (Events{"X2+", "S1+", "H0+"}));
  // The flag is shared by later walks on the same object, so it must be back to false when the
  // circuit has been left.
  EXPECT_FALSE(r.m_traversal_info.dagger);
}

TEST(ProgramWalker, DaggerOfDaggerWalksInnerForwardAndOuterBackward) {
  QCircuit outer;
  outer << QGate(Y, {3}, {}) << abc().dagger() << QGate(Z, {4}, {});
  Recorder r;
  r.process_circuit(outer.dagger());
  // The outer dagger turns the order to Z, inner, Y and marks Z and Y. The inner circuit meets two
  // daggers, which cancel, so its gates run forward and unmarked.
  EXPECT_EQ(r.events, (Events{"Z4+", "H0", "S1", "X2", "Y3+"}));
}

TEST(ProgramWalker, ControlsOfEnclosingCircuitsReachEveryGate) {
  QCircuit inner = abc();
  inner.control_in_place({5});
  QCircuit outer;
  outer << inner << QGate(Z, {4}, {});
  outer.control_in_place({6});
  Recorder r;
  r.process_circuit(outer);
  // Gates of the inner circuit carry its control 5 and the outer 6, while Z lies outside the inner
  // circuit and gets 6 alone. So control 5 has to be dropped again when the inner circuit is left.
  EXPECT_EQ(r.events, (Events{"H0c5c6", "S1c5c6", "X2c5c6", "Z4c6"}));
  EXPECT_TRUE(r.m_traversal_info.controls.empty());
}

TEST(ProgramWalker, ReverseTurnsOnlyTheTopLevelAround) {
  QProg nested;
  nested << QGate(H, {0}, {}) << QGate(X, {1}, {});
  std::vector<QProgNode> nodes{QProgNode(QGate(Y, {2}, {})), QProgNode(nested), QProgNode(abc().dagger()),
                               QProgNode(measure(0, 0)), QProgNode(Karus({0, 1}, {}))};
  Recorder r;
  r.process_operations(nodes, true);
  // The five nodes are visited last to first, but the nested program still runs H0 before X1.
  // Reversing adds no dagger either: the marks on X2, S1 and H0 come from that circuit's own
  // dagger.
  EXPECT_EQ(r.events, (Events{"K01", "M0>0", "X2+", "S1+", "H0+", "H0", "X1", "Y2"}));
}

// No walker evaluates a condition: a dynamic program among the nodes, at any
// depth, or handed over directly, is refused before any node is visited.
TEST(ProgramWalker, DynamicProgramIsRefusedInlineAndThroughProcessProgram) {
  QProg dynamic;
  dynamic << QGate(H, {0}, {}) << measure(0, 1);
  dynamic.m_is_dynamic = true;
  QProg outer;
  outer << QGate(X, {1}, {}) << dynamic;
  QProg holder;
  holder << QGate(Y, {2}, {}) << outer;

  Recorder inline_walk;
  // X stands before the dynamic program, so the empty event list checked below shows that the
  // nodes were searched before the first visit.
  EXPECT_THROW(inline_walk.process_operations(outer.operations(), false), std::invalid_argument);
  // Here the dynamic program lies two levels down and the walk is reversed; the search has to
  // cover both.
  EXPECT_THROW(inline_walk.process_operations(holder.m_nodes, true), std::invalid_argument);
  EXPECT_THROW(inline_walk.process_program(holder), std::invalid_argument);
  EXPECT_TRUE(inline_walk.events.empty());

  Recorder direct;
  EXPECT_THROW(direct.process_program(dynamic), std::invalid_argument);
  EXPECT_TRUE(direct.events.empty());
  // The same program runs once the flag is down, so the flag by itself causes the refusal.
  dynamic.m_is_dynamic = false;
  direct.process_program(dynamic);
  EXPECT_EQ(direct.events, (Events{"H0", "M0>1"}));
}

TEST(ProgramWalker, EmptyProgramAndCircuitVisitNothing) {
  Recorder r;
  r.process_operations(QProg().operations(), false);
  r.process_circuit(QCircuit());
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.m_traversal_info.dagger);
  EXPECT_TRUE(r.m_traversal_info.controls.empty());
}

TEST(ProgramWalker, BaseSlotsRefuseToRun) {
  QProgProcessor walker;
  for (const QProgNode& node : {QProgNode(QGate(H, {0}, {})), QProgNode(Karus({0}, {{1, 0, 0, 1}})),
                                QProgNode(measure(0, 0))}) {
    try {
      // Each node is walked alone: the first exception would end a joint walk and leave the other
      // slots untried.
      walker.process_operations(std::vector<QProgNode>{node}, false);
      ADD_FAILURE() << "no exception for node " << node.index();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "must be implemented by subclass.");
    }
  }
}

// ---------------------------------------------------------------- pre-pass

namespace {

// One program and what the pre-pass must leave behind. qubits[i] is measured into cbits[i]. When
// optimize is false, the lists hold what was recorded before the flag fell.
struct PrePassCase {
  const char* name;
  QProg program;
  bool optimize;
  std::vector<uint64_t> qubits;
  std::vector<uint64_t> cbits;
};

std::vector<PrePassCase> pre_pass_cases() {
  std::vector<PrePassCase> cases;
  {
    QProg p;
    p << measure(0, 0) << QGate(H, {1}, {}) << measure(1, 1);
    cases.push_back({"gate on another qubit", p, true, {0, 1}, {0, 1}});
  }
  {
    QProg p;
    // Qubit 0 is used after its measurement, so its final state no longer tells what was measured
    // and sampling at the end is ruled out. The record made earlier stays.
    p << measure(0, 0) << QGate(CNOT, {0, 1}, {});
    cases.push_back({"two-qubit gate on a measured qubit", p, false, {0}, {0}});
  }
  {
    QCircuit c;
    c << QGate(X, {1}, {});
    // Qubit 0 is no target of X and is only named as a control of the whole circuit. That counts
    // as a use of it all the same.
    c.control_in_place({0});
    QProg p;
    p << measure(0, 0) << c;
    cases.push_back({"circuit controlled by a measured qubit", p, false, {0}, {0}});
  }
  {
    QProg p;
    p << measure(0, 2) << measure(3, 2);
    cases.push_back({"second measurement into one bit replaces the first", p, true, {3}, {2}});
  }
  {
    QProg p;
    // Records are replaced by bit, not by qubit, so two measurements of one qubit into different
    // bits are both kept.
    p << QGate(H, {0}, {}) << measure(0, 0) << measure(0, 1);
    cases.push_back({"qubit measured twice", p, true, {0, 0}, {0, 1}});
  }
  {
    QProg p;
    // A noise node lowers the flag even with nothing measured yet. Its operator is drawn anew in
    // each run, so one final state could not stand for all shots.
    p << QGate(H, {0}, {}) << Karus({0}, {{1, 0, 0, 1}}) << measure(0, 0);
    cases.push_back({"noise node before any measurement", p, false, {}, {}});
  }
  {
    QProg p;
    // X on the measured qubit lowers the flag, and the measurement of qubit 1 after it is no
    // longer recorded.
    p << measure(0, 0) << QGate(X, {0}, {}) << Karus({0}, {{1, 0, 0, 1}}) << measure(1, 1);
    cases.push_back({"noise node after the flag fell is not reached", p, false, {0}, {0}});
  }
  {
    QProg inner;
    inner << QGate(X, {0}, {});
    QProg p;
    p << measure(0, 0) << inner;
    cases.push_back({"gate inside a nested program", p, false, {0}, {0}});
  }
  {
    QProg inner;
    inner << measure(2, 5);
    QProg p;
    // The record made inside the nested program outlives it, and the later H acts on another
    // qubit, so the flag holds.
    p << QGate(H, {2}, {}) << inner << QGate(H, {1}, {});
    cases.push_back({"measurement inside a nested program", p, true, {2}, {5}});
  }
  {
    QProg p;
    // A barrier changes no amplitude when it is applied, but the pre-pass treats it like other
    // gates on a measured qubit.
    p << measure(1, 0) << QGate(BARRIER, {1}, {});
    cases.push_back({"barrier on a measured qubit", p, false, {1}, {0}});
  }
  return cases;
}

}  // namespace

TEST(MeasurementPrePass, Cases) {
  for (const auto& c : pre_pass_cases()) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // Raises the flag that the pre-pass can only lower.
    r.reset_traversal_for_run();
    EXPECT_NO_THROW(r.pre_process_operations(c.program.operations()));
    EXPECT_EQ(r.is_optimize_measure(), c.optimize);
    EXPECT_EQ(r.m_traversal_info.measure_qubits, c.qubits);
    EXPECT_EQ(r.m_traversal_info.measure_cbits, c.cbits);
    // The pre-pass must not call the process slots: nothing is executed while it looks ahead.
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(MeasurementPrePass, ControlsAroundTheWalkCount) {
  Recorder r;
  r.reset_traversal_for_run();
  r.pre_process_measure(measure(4, 0));
  // Qubit 4 appears in the surrounding controls and not in the gate, so the pre-pass has to look
  // at both.
  r.m_traversal_info.controls = {4};
  r.pre_process_gate(QGate(X, {1}, {}));
  EXPECT_FALSE(r.is_optimize_measure());
}

// ---------------------------------------------------------------- against dense products

namespace {

constexpr size_t kQubits = 5;

Vector walk_circuit(const QCircuit& circuit, const Vector& psi) {
  RozudavState<QStateCPU<double>> walker;
  walker.init_state(to_list(psi));
  walker.process_circuit(circuit);
  return to_vector(walker.state().get_state_vector());
}

}  // namespace

TEST(WalkerAgainstDenseReference, RandomNestedDaggerAndControlCircuits) {
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    circuit_test::RandomCircuitBuilder builder(kQubits, seed);
    // The builder returns the circuit together with its dense operator, which gives a reference
    // that does not depend on the walker.
    circuit_test::Built b = builder.build(3, 7);
    const Vector psi = reference::random_state(kQubits, seed + 1000);
    const Vector expected = b.op * psi;
    // The builder's own operator, and the flattening product, both agree with the walk.
    EXPECT_LT((walk_circuit(b.circuit, psi) - expected).norm(), 1e-10);
    EXPECT_LT((apply_expanded(b.circuit.gate_operations(), psi) - expected).norm(), 1e-10);

    // The same circuit inside programs, nested programs and daggered again.
    QProg inner;
    inner << b.circuit.dagger();
    QProg program;
    // With U for the circuit this applies U, its adjoint and U again, which equals U, so the
    // expected state stays the same. If the dagger were lost inside the nested program, the result
    // would be U three times.
    program << b.circuit << inner << b.circuit;
    RozudavState<QStateCPU<double>> walker;
    walker.init_state(to_list(psi));
    walker.process_operations(program.operations(), false);
    EXPECT_LT((to_vector(walker.state().get_state_vector()) - expected).norm(), 1e-10);
  }
}

TEST(WalkerAgainstDenseReference, DaggerAroundTheWalkAppliesTheAdjoint) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    circuit_test::RandomCircuitBuilder builder(kQubits, seed);
    circuit_test::Built b = builder.build(2, 6);
    const Vector psi = reference::random_state(kQubits, seed);
    RozudavState<QStateCPU<double>> walker;
    walker.init_state(to_list(psi));
    // Set by hand, as if the circuit lay inside a daggered one, so the walk must give the adjoint
    // of the whole operator.
    walker.m_traversal_info.dagger = true;
    walker.process_circuit(b.circuit);
    EXPECT_LT((to_vector(walker.state().get_state_vector()) - b.op.adjoint() * psi).norm(), 1e-10);
  }
}

template <class T>
class WalkerEveryGateKind : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(WalkerEveryGateKind, Precisions);

TYPED_TEST(WalkerEveryGateKind, MatchesTheExpandedMatrices) {
  // Single precision carries about seven digits and its rounding adds up over 25 gates, so float
  // needs a much wider bound.
  const double tolerance = std::is_same_v<TypeParam, double> ? 1e-10 : 2e-4;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomGates gates(kQubits, seed);
    std::vector<QGate> list;
    QCircuit circuit;
    for (int g = 0; g < 25; ++g) {
      // The same gate goes into the list and into the circuit, so the dense product and the walk
      // apply the same sequence.
      list.push_back(gates.next());
      circuit << list.back();
    }
    const Vector psi = reference::random_state(kQubits, seed);
    RozudavState<QStateCPU<TypeParam>> walker;
    walker.init_state(to_list(psi));
    walker.process_circuit(circuit);
    EXPECT_LT((to_vector(walker.state().get_state_vector()) - apply_expanded(list, psi)).norm(), tolerance);
  }
}
