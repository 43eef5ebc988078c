// Commutation cancellation, rotation and Hadamard run merging, and oracle
// decomposition.

#include <gtest/gtest.h>

#include "OptimiseTestSupport.h"
#include "Transpiler/OptimizationPass.h"
#include "reference/ErrorAssertions.h"

using namespace optimise_test;

namespace {

// The pass is const and shared by the tests, so what a test observes is the graph it hands in,
// which the methods change in place.
const OptimizationPass kPass("pre", 1);

// Keeps only the types, in circuit order. Qubits and angles are dropped, so a comparison through
// this helper needs an operator check beside it to catch a gate moved to the wrong wire.
std::vector<GateType> kinds_of(const std::vector<QGate>& gates) {
  std::vector<GateType> kinds;
  for (const auto& g : gates) kinds.push_back(g.gate_type());
  return kinds;
}

// An empty p builds a gate without parameters. Rotations must pass their angle.
QGate g1(GateType kind, size_t q, std::vector<double> p = {}) { return QGate(kind, {q}, p); }
// For CNOT, a is the control and b the target; the fixtures below rely on that order.
QGate g2(GateType kind, size_t a, size_t b) { return QGate(kind, {a, b}, {}); }

}  // namespace

TEST(CommutationCancel, KeyTexts) {
  EXPECT_EQ(block_index_map_key("H", 12, 3), "H12qubit_wire3");
  // The second argument, 7, leaves no trace in the key: only the gate name, its qubits and the
  // last two numbers do.
  EXPECT_EQ(cancellation_map_key(g1(H, 3), 7, 2, -1), "Hq3,2,-1");
  EXPECT_EQ(cancellation_map_key(g2(CNOT, 0, 1), 7, 1, 4), "CNOTq0q1,1,4");
}

TEST(CommutationCancel, Fixtures) {
  // left lists the types that must survive, in order. An empty list means the whole circuit
  // cancels.
  struct Case {
    const char* name;
    std::vector<QGate> gates;
    std::vector<GateType> left;
  };
  const std::vector<Case> cases{
      {"X X", {g1(X, 0), g1(X, 0)}, {}},
      {"X Z X (anticommute: equal up to phase)", {g1(X, 0), g1(Z, 0), g1(X, 0)}, {Z}},
      {"Z T Z", {g1(Z, 0), g1(T, 0), g1(Z, 0)}, {T}},
      {"CNOT X(target) CNOT", {g2(CNOT, 0, 1), g1(X, 1), g2(CNOT, 0, 1)}, {X}},
      {"CNOT(0,1) CNOT(1,0)", {g2(CNOT, 0, 1), g2(CNOT, 1, 0)}, {CNOT, CNOT}},
      {"RZ(a) RZ(-a)", {g1(RZ, 0, {0.4}), g1(RZ, 0, {-0.4})}, {RZ, RZ}},
      {"measurement between", {g1(X, 0), QGate(Measure, {0}, {0}), g1(X, 0)}, {X, Measure, X}},
      {"barrier between", {g1(X, 0), g1(BARRIER, 0), g1(X, 0)}, {X, BARRIER, X}},
      {"three X", {g1(X, 0), g1(X, 0), g1(X, 0)}, {X}},
      {"T T stays", {g1(T, 0), g1(T, 0)}, {T, T}},
      {"S S stays", {g1(S, 0), g1(S, 0)}, {S, S}},
      {"P(a) P(b) stays", {g1(P, 0, {0.3}), g1(P, 0, {1.1})}, {P, P}},
      {"CZ pair across Z", {g2(CZ, 0, 1), g1(Z, 0), g2(CZ, 0, 1)}, {Z}},
      // X RZ(a) X is RZ(-a): the pair stays however small the angle.
      {"X RZ(1e-4) X stays", {g1(X, 0), g1(RZ, 0, {1e-4}), g1(X, 0)}, {X, RZ, X}},
      {"X RZ(1e-7) X stays", {g1(X, 0), g1(RZ, 0, {1e-7}), g1(X, 0)}, {X, RZ, X}},
      {"CNOT RX(1e-6)(control) CNOT stays", {g2(CNOT, 0, 1), g1(RX, 0, {1e-6}), g2(CNOT, 0, 1)}, {CNOT, RX, CNOT}},
  };
  for (const auto& c : cases) {
    DAGQCircuit graph = graph_of(c.gates);
    // The return value must say whether anything was removed, which is checked below against the
    // change in gate count.
    const bool removed = kPass.commutation_cancel(graph);
    const auto left = graph.gate_list();
    EXPECT_EQ(kinds_of(left), c.left) << c.name;
    EXPECT_EQ(removed, left.size() != c.gates.size()) << c.name;
    // Circuits holding a gate type numbered above 52 are compared by types alone, with no operator
    // built for them.
    const bool unitary = std::none_of(c.gates.begin(), c.gates.end(), [](const QGate& g) { return g.gate_type() > 52; });
    if (unitary) {
      // Phase has to be ignored here: X Z X equals -Z, yet the fixture expects a plain Z to be
      // left.
      EXPECT_LT(distance_up_to_phase(operator_of(left, 2), operator_of(c.gates, 2)), 1e-10) << c.name;
    }
  }
}

TEST(CommutationCancel, RandomCircuitsKeepTheirOperator) {
  const std::vector<GateType> kinds{H, X, Y, Z, T, S, CNOT, CZ, RZ, RX, P, U1};
  size_t removed_total = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // Gives 2 to 4 qubits: seed 1 runs on 3, seed 2 on 4 and seed 3 on 2.
    const size_t n = 2 + seed % 3;
    const auto gates = random_circuit(n, 30, seed, kinds);
    DAGQCircuit graph = graph_of(gates);
    kPass.commutation_cancel(graph);
    const auto left = graph.gate_list();
    removed_total += gates.size() - left.size();
    EXPECT_LT(distance_up_to_phase(operator_of(left, n), operator_of(gates, n)), 1e-9) << seed;
  }
  // Guards against an empty success: a pass that removed nothing would keep each operator and
  // satisfy the loop above.
  EXPECT_GT(removed_total, 0u);
}

TEST(CommutationCancel, Checks) {
  // The node numbers passed to check_commutation below follow this list: 0 is H, 1 is X on qubit
  // 5, 2 the doubly controlled X, 3 the CNOT and 4 the Z.
  DAGQCircuit graph = graph_of({g1(H, 0), g1(X, 5), QGate(X, {2}, {}).control({0, 1}), g2(CNOT, 0, 1), g1(Z, 1)},
                               false);
  EXPECT_TRUE(kPass.check_commutation(graph, 0, 1, 0));  // disjoint
  // Node 2 spans three qubits, its target and two controls, so the check throws instead of
  // answering.
  EXPECT_EQ(reference::error_text([&] { kPass.check_commutation(graph, 2, 0, 0); }),
            "OptimizationPass::check_commutation only supports single and double gate");
  EXPECT_FALSE(kPass.check_commutation(graph, 3, 4, 1));  // Z on the CNOT's target
}

TEST(RunMerging, Rotations) {
  DAGQCircuit three = graph_of({g1(RZ, 2, {0.1}), g1(RZ, 2, {0.2}), g1(RZ, 2, {0.3})});
  kPass.merge_rz(three);
  ASSERT_EQ(three.get_num_gates(), 1u);
  // Compared without tolerance, so the angles must be added from left to right: in doubles 0.1 +
  // (0.2 + 0.3) gives a different last bit.
  EXPECT_EQ(three.gate_list()[0].m_parameters, std::vector<double>{(0.1 + 0.2) + 0.3});

  // The H on the same wire ends the run, so 0.1 and 0.2 must not be added.
  DAGQCircuit broken = graph_of({g1(RZ, 0, {0.1}), g1(H, 0), g1(RZ, 0, {0.2})});
  kPass.merge_rz(broken);
  EXPECT_EQ(broken.get_num_gates(), 3u);

  // Angles that sum to zero still leave one gate, RX(0). Merging does not drop it.
  DAGQCircuit opposite = graph_of({g1(RX, 0, {0.7}), g1(RX, 0, {-0.7})});
  kPass.merge_rx(opposite);
  ASSERT_EQ(opposite.get_num_gates(), 1u);
  EXPECT_EQ(opposite.gate_list()[0].m_parameters, std::vector<double>{0.0});

  // A daggered rotation counts with its negated angle.
  const std::vector<QGate> daggered{g1(RY, 1, {0.5}).dagger(), g1(RY, 1, {0.2})};
  // The sum is -0.5 + 0.2 = -0.3, held by a gate without the dagger flag, so the sign must sit in
  // the angle itself.
  DAGQCircuit dg = graph_of(daggered);
  kPass.merge_ry(dg);
  ASSERT_EQ(dg.get_num_gates(), 1u);
  EXPECT_FALSE(dg.gate_list()[0].is_dagger());
  EXPECT_LT(distance_with_phase(operator_of(dg.gate_list(), 2), operator_of(daggered, 2)), 1e-12);

  // A controlled rotation is not merged into a bare one.
  const std::vector<QGate> controlled{g1(RZ, 1, {0.5}), g1(RZ, 1, {0.2}).control({0}), g1(RZ, 1, {0.3})};
  // Only the operator is checked, not the gate count. All three gates are diagonal, so adding 0.5
  // and 0.3 across the controlled one would also be right, while adding in its 0.2 would not.
  DAGQCircuit cg = graph_of(controlled);
  kPass.merge_rz(cg);
  EXPECT_LT(distance_with_phase(operator_of(cg.gate_list(), 2), operator_of(controlled, 2)), 1e-12);
}

TEST(RunMerging, RandomRotationCircuitsKeepTheirOperator) {
  const std::vector<GateType> kinds{RZ, RZ, RX, RY, RY, H, CNOT};
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    auto gates = random_circuit(3, 30, seed, kinds);
    // Odd seeds overwrite one gate with a controlled RZ, so runs are also tested with a rotation
    // that must stay apart.
    if (seed % 2) gates[seed % 30] = g1(RZ, 2, {0.3}).control({1});
    DAGQCircuit graph = graph_of(gates);
    // The four passes run on one graph, each on the output of the one before, so the final check
    // covers their combination too.
    kPass.merge_rz(graph);
    kPass.merge_ry(graph);
    kPass.merge_rx(graph);
    kPass.remove_h(graph);
    EXPECT_LT(distance_with_phase(operator_of(graph.gate_list(), 3), operator_of(gates, 3)), 1e-10) << seed;
  }
}

// Parity decides: an even run of H vanishes and an odd one leaves a single H.
TEST(RunMerging, Hadamards) {
  DAGQCircuit two = graph_of({g1(H, 1), g1(H, 1)});
  kPass.remove_h(two);
  EXPECT_EQ(two.get_num_gates(), 0u);
  DAGQCircuit three = graph_of({g1(H, 1), g1(H, 1), g1(H, 1)});
  kPass.remove_h(three);
  EXPECT_EQ(three.get_num_gates(), 1u);
}

TEST(DecomposeOracle, Cases) {
  DAGQCircuit empty;
  kPass.decompose_oracle(empty);
  EXPECT_EQ(empty.get_num_gates(), 0u);

  const std::vector<QGate> plain{g1(H, 0), g2(CNOT, 0, 1)};
  DAGQCircuit none = graph_of(plain);
  kPass.decompose_oracle(none);
  EXPECT_EQ(kinds_of(none.gate_list()), (std::vector<GateType>{H, CNOT}));
  // After the pass edges() is empty, although H and CNOT share qubit 0.
  EXPECT_TRUE(none.edges().empty());

  const Matrix u = reference::random_unitary(4, 11);
  for (bool dagger : {false, true}) {
    // The qubits are descending and not adjacent, so mixing up the order of the matrix's two wires
    // would show in the operator.
    QGate oracle = QOracle({2, 0}, u);
    if (dagger) oracle.dagger_in_place();
    const std::vector<QGate> gates{g1(H, 0), oracle, g1(T, 2)};
    DAGQCircuit graph = graph_of(gates);
    kPass.decompose_oracle(graph);
    // H and T are the gates that stood around the oracle. What replaces the oracle may only be U4
    // and CZ.
    for (const auto& g : graph.gate_list()) {
      EXPECT_TRUE(g.gate_type() == U4 || g.gate_type() == CZ || g.gate_type() == H || g.gate_type() == T);
    }
    EXPECT_LT(distance_up_to_phase(operator_of(graph.gate_list(), 3), operator_of(gates, 3)), 1e-9) << dagger;
  }

  DAGQCircuit wide = graph_of({g1(H, 0), QOracle({0, 1, 2}, reference::random_unitary(8, 3))}, false);
  EXPECT_EQ(reference::error_text([&] { kPass.decompose_oracle(wide); }), "Expected a 4x4 matrix for target.");
  // The refusal must leave the graph as it was, with both gates still in it.
  EXPECT_EQ(wide.get_num_gates(), 2u);
}
