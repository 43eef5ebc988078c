// CNOT pairs that meet across gates they commute with cancel, the operator
// unchanged with its global phase; pairs kept apart by a gate that does not
// commute stay.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Transpiler/internal/Optimization/CnotCancellation.h"
#include "core/transpiler/TranspilerTestSupport.h"

namespace {

using namespace transpiler_test;

// Bounds the norm of the difference between two whole operators, so the errors of all entries add
// up against it. The random mixes further down compare against 1e-9 instead.
constexpr double kTolerance = 1e-10;

// Qubit order carries meaning: for a CNOT the first qubit is the control and the second the
// target, as the row names in the table rely on.
QGate named(GateType kind, std::vector<size_t> qubits, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(kind, std::move(qubits), {}, parameters);
}

size_t count_of(const std::vector<QGate>& gates, GateType kind) {
  size_t count = 0;
  for (const QGate& gate : gates) count += gate.gate_type() == kind;
  return count;
}

// CNOTs, SWAPs at three each.
size_t cnot_cost(const std::vector<QGate>& gates) { return count_of(gates, CNOT) + 3 * count_of(gates, SWAP); }

// One circuit and the cost it must have after the pass. The cost is compared exactly, so a row
// fails both when a pair is missed and when too much is removed.
struct Row {
  const char* name;
  std::vector<QGate> gates;
  size_t cnots_after;  // SWAPs at three
};

// A SWAP row works because a SWAP is three alternating CNOTs and may start with either direction.
// For CNOT(1,0), CNOT(1,2), SWAP(0,1) the cost is 1 + 1 + 3 = 5. Written to start with CNOT(1,0),
// the SWAP meets the waiting one across CNOT(1,2), which shares its control. Both go, leaving
// CNOT(1,2) and two CNOTs of the SWAP, which is 3.
std::vector<Row> rows() {
  // Neither angle may be zero or a multiple of a full turn: RX on the control would then be an
  // identity up to phase, and the rows that must not cancel would no longer hold a blocking gate.
  const double a = 0.7, b = -1.3;
  return {
      // Commute through and cancel.
      {"RZ on the control", {named(CNOT, {0, 1}), named(RZ, {0}, {a}), named(CNOT, {0, 1})}, 0},
      {"T, S and Z on the control",
       {named(CNOT, {0, 1}), named(T, {0}), named(S, {0}), named(Z, {0}), named(CNOT, {0, 1})},
       0},
      {"RX and X on the target", {named(CNOT, {0, 1}), named(RX, {1}, {b}), named(X, {1}), named(CNOT, {0, 1})}, 0},
      {"a CNOT sharing the control", {named(CNOT, {0, 1}), named(CNOT, {0, 2}), named(CNOT, {0, 1})}, 1},
      {"a CNOT sharing the target", {named(CNOT, {0, 1}), named(CNOT, {2, 1}), named(CNOT, {0, 1})}, 1},
      {"a CZ on the control and a third qubit",
       {named(CNOT, {0, 1}), named(CZ, {0, 2}), named(CNOT, {0, 1})},
       0},
      {"a CP and an RZZ on the control and a third qubit",
       {named(CNOT, {0, 1}), named(CP, {2, 0}, {a}), named(RZZ, {0, 2}, {b}), named(CNOT, {0, 1})},
       0},
      {"a U3 that is an RX on the target",
       {named(CNOT, {0, 1}), named(U3, {1}, {a, -1.5707963267948966, 1.5707963267948966}), named(CNOT, {0, 1})},
       0},
      {"a pair nested in a pair",
       {named(CNOT, {0, 1}), named(CNOT, {0, 2}), named(RZ, {0}, {a}), named(CNOT, {0, 2}), named(CNOT, {0, 1})},
       0},
      {"a SWAP turned to meet a waiting CNOT",
       {named(CNOT, {1, 0}), named(CNOT, {1, 2}), named(SWAP, {0, 1})},
       1 + 2},
      {"a SWAP whose last CNOT meets a later one", {named(SWAP, {0, 1}), named(CNOT, {0, 2}), named(CNOT, {0, 1})}, 3},
      {"two SWAPs on one pair", {named(SWAP, {0, 1}), named(SWAP, {1, 0})}, 0},
      // Must not cancel.
      {"RX on the control", {named(CNOT, {0, 1}), named(RX, {0}, {a}), named(CNOT, {0, 1})}, 2},
      {"RZ on the target", {named(CNOT, {0, 1}), named(RZ, {1}, {a}), named(CNOT, {0, 1})}, 2},
      {"H on the control", {named(CNOT, {0, 1}), named(H, {0}), named(CNOT, {0, 1})}, 2},
      {"a CNOT whose target is the control", {named(CNOT, {0, 1}), named(CNOT, {2, 0}), named(CNOT, {0, 1})}, 3},
      {"a CNOT whose control is the target", {named(CNOT, {0, 1}), named(CNOT, {1, 2}), named(CNOT, {0, 1})}, 3},
      {"the reversed CNOT", {named(CNOT, {0, 1}), named(CNOT, {1, 0}), named(CNOT, {0, 1})}, 3},
      {"a CZ on the target", {named(CNOT, {0, 1}), named(CZ, {1, 2}), named(CNOT, {0, 1})}, 2},
      {"an RZZ on the target", {named(CNOT, {0, 1}), named(RZZ, {1, 2}, {a}), named(CNOT, {0, 1})}, 2},
      {"a U3 that is no rotation about X or Z", {named(CNOT, {0, 1}), named(U3, {1}, {a, 0.2, 0.3}), named(CNOT, {0, 1})}, 2},
      {"a measurement of the control", {named(CNOT, {0, 1}), measure_node(0, 0), named(CNOT, {0, 1})}, 2},
      {"a lone SWAP stays a SWAP", {named(SWAP, {0, 1}), named(RX, {0}, {a})}, 3},
  };
}

TEST(CnotCancellation, PairsAcrossCommutingGatesCancelAndOthersStay) {
  // The rows use qubits 0 to 2. Both operators are built at this width, even for rows that touch
  // only two qubits, so their sizes agree.
  const size_t n = 3;
  for (const Row& row : rows()) {
    DAGQCircuit graph = graph_of(row.gates, false);
    // Read before the pass, because the pass rewrites the graph in place.
    const double phase_before = graph.m_global_phase;
    const bool changed = internal::cancel_commuting_cnots(graph);
    const std::vector<QGate> out = graph.gate_list();
    EXPECT_EQ(cnot_cost(out), row.cnots_after) << row.name;
    // The return value must be true exactly when the cost fell. The lone SWAP costs 3 before and
    // after, so there the pass must report no change.
    EXPECT_EQ(changed, cnot_cost(out) < cnot_cost(row.gates)) << row.name;
    // Exact equality on a double is right here: two equal CNOTs multiply to the identity with no
    // phase left over, so the stored phase needs no arithmetic.
    EXPECT_EQ(graph.m_global_phase, phase_before) << row.name;
    // A measurement has no unitary operator to compare, so such a row checks the gate count
    // instead and skips the norm below.
    bool measured = false;
    for (const QGate& gate : row.gates) measured = measured || gate.gate_type() == Measure;
    if (measured) {
      EXPECT_EQ(out.size(), row.gates.size()) << row.name;
      continue;
    }
    // The same operator, global phase included.
    EXPECT_LT((operator_of(out, n) - operator_of(row.gates, n)).norm(), kTolerance) << row.name;
  }
}

// Ladders of CNOTs with phases and X rotations between them, SWAPs among
// them: the operator stays, the CNOTs never grow, and the same input gives
// the same output.
std::vector<QGate> commuting_mix(size_t n, size_t count, uint64_t seed) {
  // The same seed gives the same gates within one standard library. The distributions are not
  // fixed by the standard, so another library may draw other mixes.
  std::mt19937_64 engine(seed);
  // Needs n of at least 1, as n - 1 wraps around at zero. Kinds 0 to 2 are all CNOT, so three
  // draws in eight ask for one, and 7 falls to the default, H.
  std::uniform_int_distribution<size_t> qubit(0, n - 1), kind(0, 7);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<QGate> gates;
  // Loops on the size rather than on the draws: a two-qubit kind with a equal to b adds nothing
  // and is drawn again, so the result holds exactly count gates.
  while (gates.size() < count) {
    const size_t a = qubit(engine), b = qubit(engine);
    switch (kind(engine)) {
      case 0: case 1: case 2:
        if (a != b) gates.push_back(named(CNOT, {a, b}));
        break;
      case 3: gates.push_back(named(RZ, {a}, {angle(engine)})); break;
      case 4: gates.push_back(named(RX, {a}, {angle(engine)})); break;
      case 5:
        if (a != b) gates.push_back(named(SWAP, {a, b}));
        break;
      case 6:
        if (a != b) gates.push_back(named(CZ, {a, b}));
        break;
      default: gates.push_back(named(H, {a})); break;
    }
  }
  return gates;
}

TEST(CnotCancellation, RandomMixesKeepTheirOperatorAndRepeatExactly) {
  const size_t n = 4;
  size_t removed = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const std::vector<QGate> gates = commuting_mix(n, 60, seed);
    DAGQCircuit graph = graph_of(gates, false);
    internal::cancel_commuting_cnots(graph);
    const std::vector<QGate> out = graph.gate_list();
    EXPECT_LE(cnot_cost(out), cnot_cost(gates)) << "seed " << seed;
    removed += cnot_cost(gates) - cnot_cost(out);
    EXPECT_LT((operator_of(out, n) - operator_of(gates, n)).norm(), 1e-9) << "seed " << seed;
    // Built afresh from the input, since the first graph is already rewritten; a second pass over
    // it would not show that equal input gives equal output.
    DAGQCircuit again = graph_of(gates, false);
    internal::cancel_commuting_cnots(again);
    const std::vector<QGate> repeated = again.gate_list();
    // Stops the test on a mismatch, because the loop below indexes both lists with the positions
    // of the first.
    ASSERT_EQ(repeated.size(), out.size()) << "seed " << seed;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(gate_text(repeated[i]), gate_text(out[i])) << "seed " << seed;
  }
  EXPECT_GT(removed, 0u);  // the mixes do hold pairs to cancel
}

}  // namespace
