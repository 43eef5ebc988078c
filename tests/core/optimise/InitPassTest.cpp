// Unrolling of gates on more than two qubits.

#include <gtest/gtest.h>

#include "OptimiseTestSupport.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "reference/ErrorAssertions.h"

using namespace optimise_test;

namespace {

// graph_of gets false, so the pass receives a graph without edges. unroll_rozudav_circuit changes
// that graph in place, and the returned list follows graph order, which lets the tests compare it
// position by position.
std::vector<QGate> unrolled(const std::vector<QGate>& gates) {
  DAGQCircuit graph = graph_of(gates, false);
  unroll_rozudav_circuit(graph);
  return graph.gate_list();
}

// A random gate on `n` qubits whose kind and extra controls keep it within n.
QGate random_wide_gate(std::mt19937_64& engine, size_t n) {
  // The bound must not be 0, as it is the divisor. random_wide_gate also needs n of at least 4,
  // because a drawn oracle can take four qubits; the tests pass 5.
  auto pick = [&](size_t bound) { return static_cast<size_t>(engine() % bound); };
  // Operands and added controls are cut from one shuffled permutation, so no qubit appears twice
  // and a control can lie above or below its target.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), engine);
  const double angle = 0.3 + 0.7 * double(pick(9));
  QGate g;
  size_t used = 0;
  switch (pick(9)) {
    case 0: g = QGate(X, {order[0]}, {}); used = 1; break;
    case 1: g = QGate(Z, {order[0]}, {}); used = 1; break;
    case 2: g = QGate(P, {order[0]}, {angle}); used = 1; break;
    // Adds 0, 1 or 2 to the value of RX, so the two kinds that follow it in GateType must also
    // take one qubit and one angle.
    case 3: g = QGate(GateType(RX + pick(3)), {order[0]}, {angle}); used = 1; break;
    case 4: g = QGate(U4, {order[0]}, {angle, 0.4, -1.3, angle / 3}); used = 1; break;
    case 5: {
      const GateType kinds[] = {SWAP, RZZ, RXX, RYY, RZX, CNOT, CZ, CP, ISWAP};
      const GateType kind = kinds[pick(9)];
      // SWAP, CNOT, CZ and ISWAP take no parameter; the other five kinds in the table take one
      // angle.
      g = QGate(kind, {order[0], order[1]}, kind == SWAP || kind == CNOT || kind == CZ || kind == ISWAP
                                                ? std::vector<double>{}
                                                : std::vector<double>{angle});
      used = 2;
      break;
    }
    case 6: {
      const size_t width = 3 + pick(2);
      std::vector<size_t> qubits(order.begin(), order.begin() + width);
      g = QOracle(qubits, reference::random_unitary(Eigen::Index(1) << width, engine()));
      used = width;
      break;
    }
    case 7: g = QGate(TOFFOLI, {order[0], order[1], order[2]}, {}); used = 3; break;
    default: g = QGate(H, {order[0]}, {}); used = 1; break;
  }
  // The count runs from 0 to the number of unused qubits. With n = 5 and a TOFFOLI, used is 3, so
  // pick(3) adds 0 to 2 controls, read from order[3] on; a one-qubit gate can get up to four.
  const size_t extra = pick(n - used + 1);
  if (extra > 0) g.control_in_place(std::vector<size_t>(order.begin() + used, order.begin() + used + extra));
  if (pick(2)) g.dagger_in_place();
  return g;
}

}  // namespace

// The engine is seeded once with a fixed value, so the rounds differ from each other but repeat
// from run to run. Operators are 32 by 32 and compared up to one phase on the whole register,
// which the unrolling is free to change.
TEST(InitPass, RandomWideGatesKeepTheirOperator) {
  std::mt19937_64 engine(2024);
  const size_t n = 5;
  for (int round = 0; round < 12; ++round) {
    std::vector<QGate> gates;
    for (int i = 0; i < 6; ++i) gates.push_back(random_wide_gate(engine, n));
    const auto result = unrolled(gates);
    for (const auto& g : result) ASSERT_LE(g.qubits_num(), 2u) << g.name();
    EXPECT_LT(distance_up_to_phase(operator_of(result, n), operator_of(gates, n)), 1e-7) << round;
  }
}

TEST(InitPass, EveryKindRowIsCorrectWithAndWithoutDagger) {
  const size_t n = 4;
  // Every row spans at least three qubits, so none can pass through unchanged. The qubits are
  // listed out of order on purpose of coverage: a mix-up of operand order or of control and target
  // changes the operator.
  const std::vector<QGate> cases{
      QGate(X, {3}, {}).control({0, 1, 2}),         QGate(Z, {0}, {}).control({3, 1}),
      QGate(P, {1}, {0.8}).control({0, 2}),         QGate(RX, {2}, {0.5}).control({0, 1, 3}),
      QGate(RY, {2}, {0.5}).control({0, 1}),        QGate(RZ, {0}, {1.5}).control({3, 2}),
      QGate(CNOT, {1, 3}, {}).control({0}),         QGate(CZ, {2, 0}, {}).control({1, 3}),
      QGate(CU, {0, 2}, {0.3, 1.1, -0.4, 0.9}).control({1}),
      QGate(CP, {3, 1}, {1.2}).control({0}),         QGate(RZZ, {0, 1}, {0.7}).control({2}),
      QGate(RZX, {1, 2}, {0.7}).control({0, 3}),   QGate(RXX, {3, 0}, {0.7}).control({1}),
      QGate(RYY, {2, 3}, {0.7}).control({1}),       QGate(SWAP, {0, 3}, {}).control({2}),
      QGate(ISWAP, {1, 2}, {}).control({0}),        QGate(TOFFOLI, {2, 0, 3}, {}),
      QGate(TOFFOLI, {1, 2, 3}, {}).control({0}),   QGate(H, {1}, {}).control({2, 3, 0}),
      QGate(U4, {1}, {0.2, 0.4, 0.6, 0.8}).control({0, 3}),
      QOracle({3, 1, 2}, reference::random_unitary(8, 5)),
      QOracle({3}, reference::random_unitary(2, 6)).control({0, 1}),
      QOracle({2, 0}, reference::random_unitary(4, 7)).control({1, 3}),
  };
  for (const auto& gate : cases) {
    for (bool dagger : {false, true}) {
      const QGate g = dagger ? gate.dagger() : gate;
      const auto result = unrolled({g});
      for (const auto& r : result) ASSERT_LE(r.qubits_num(), 2u) << g.name();
      // A phase of the bare gate becomes a relative phase once the gate is controlled, so this
      // comparison still notices if the unrolling loses it. Only a phase common to all basis
      // states is ignored.
      EXPECT_LT(distance_up_to_phase(operator_of(result, n), operator_of({g}, n)), 1e-7) << g.name() << dagger;
    }
  }
}

TEST(InitPass, EdgeCasesOfTheUnrolling) {
  // Gates on at most two qubits are kept in order.
  const std::vector<QGate> small{QGate(CNOT, {0, 1}, {}), QGate(RX, {1}, {0.3}).control({2}), QGate(H, {0}, {})};
  const auto kept = unrolled(small);
  ASSERT_EQ(kept.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i].qubits(), small[i].qubits());
  // A wide barrier stays.
  const auto barrier = unrolled({QGate(BARRIER, {0, 1, 2}, {})});
  ASSERT_EQ(barrier.size(), 1u);
  EXPECT_EQ(barrier[0].gate_type(), BARRIER);
  // A CNOT with one added control is the Toffoli sequence; a controlled SWAP three of them.
  const auto toffoli = toffoli_gates(2, 0, 1);
  const auto cnot = unrolled({QGate(CNOT, {0, 1}, {}).control({2})});
  ASSERT_EQ(cnot.size(), toffoli.size());
  for (size_t i = 0; i < cnot.size(); ++i) EXPECT_EQ(cnot[i].qubits(), toffoli[i].qubits());
  EXPECT_EQ(unrolled({QGate(SWAP, {0, 1}, {}).control({2})}).size(), 45u);
  // A TOFFOLI kind is the Toffoli sequence too.
  const auto kind = unrolled({QGate(TOFFOLI, {2, 0, 1}, {})});
  ASSERT_EQ(kind.size(), 15u);
  for (size_t i = 0; i < kind.size(); ++i) EXPECT_EQ(kind[i].qubits(), toffoli[i].qubits());
  // A daggered RZZ is the undaggered pattern inverted.
  const auto plain = unrolled({QGate(RZZ, {0, 1}, {0.4}).control({2})});
  const auto daggered = unrolled({QGate(RZZ, {0, 1}, {0.4}).control({2}).dagger()});
  ASSERT_EQ(plain.size(), daggered.size());
  // Inverting reverses the order and flips each dagger flag, so entry i is compared with entry
  // size - 1 - i of the plain list. The flag has to differ even on a gate that is its own inverse.
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto& a = plain[plain.size() - 1 - i];
    EXPECT_EQ(a.gate_type(), daggered[i].gate_type());
    EXPECT_EQ(a.qubits(), daggered[i].qubits());
    EXPECT_NE(a.is_dagger(), daggered[i].is_dagger());
  }
}

// In place, the graph ends renumbered from 0 in list order and built, edges
// as a fresh build of the same gates gives them, whatever indices and edges
// it had before.
TEST(InitPass, GraphEndsNumberedAndBuilt) {
  std::mt19937_64 engine(77);
  for (int round = 0; round < 6; ++round) {
    std::vector<QGate> gates;
    for (int i = 0; i < 12; ++i)
      gates.push_back(i % 3 == 0 ? random_wide_gate(engine, 5) : QGate(H, {size_t(engine() % 5)}, {}));
    DAGQCircuit graph = graph_of(gates, false);
    // Taking out two vertices leaves holes in the numbering, so the test would fail if the
    // unrolling kept the old indices or merely counted on from m_next_index.
    graph.remove_vertex(uint64_t{1});
    graph.remove_vertex(uint64_t{4});
    unroll_rozudav_circuit(graph);
    // Built from the result's own gate list, this graph supplies the expected edges. The test
    // therefore checks numbering and edges only, not whether the unrolled gates are right.
    const DAGQCircuit fresh = graph_of(graph.gate_list(), true);
    std::vector<int> order(graph.get_num_gates());
    for (size_t k = 0; k < order.size(); ++k) order[k] = int(k);
    EXPECT_EQ(graph.nodes(), order) << round;
    EXPECT_EQ(graph.m_next_index, order.size());
    EXPECT_EQ(graph.edges(), fresh.edges()) << round;
    for (size_t k = 0; k < order.size(); ++k) {
      EXPECT_EQ(graph.in_neighbors(k), fresh.in_neighbors(k));
      EXPECT_EQ(graph.out_neighbors(k), fresh.out_neighbors(k));
    }
  }
}

TEST(InitPass, FailureLeavesTheGraphAsItWas) {
  // With 2 at (0, 0), the matrix times its adjoint has 4 there instead of 1, far outside the
  // tolerance.
  Matrix not_unitary = Matrix::Identity(8, 8);
  not_unitary(0, 0) = 2;
  // The valid controlled X stands before the bad oracle, so a pass that replaced gates as it went
  // would have changed it by the time of the throw. It must still span three qubits afterwards.
  const std::vector<QGate> gates{QGate(X, {2}, {}).control({0, 1}), QOracle({0, 1, 2}, not_unitary)};
  DAGQCircuit graph = graph_of(gates, false);
  reference::expect_error<std::invalid_argument>(
      [&] { unroll_rozudav_circuit(graph); },
      "the oracle on qubits [0, 1, 2] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed");
  ASSERT_EQ(graph.get_num_gates(), 2u);
  EXPECT_EQ(graph.gate_list()[0].qubits_num(), 3u);
}

TEST(InitPass, CircuitFormKeepsNeighboursAndUnrollsToffoli) {
  QCircuit circuit;
  circuit << QGate(H, {0}, {}) << QGate(TOFFOLI, {0, 1, 2}, {}) << QGate(X, {3}, {}).control({0, 1, 2})
          << QOracle({2, 0, 1}, reference::random_unitary(8, 9)) << QGate(Z, {1}, {});
  const QCircuit result = unroll_rozudav_circuit(circuit);
  const auto gates = result.gate_operations(false);
  EXPECT_EQ(gates.front().gate_type(), H);
  EXPECT_EQ(gates[1].gate_type(), H);  // first gate of the Toffoli sequence, on qubit 2
  EXPECT_EQ(gates[1].qubits(), std::vector<size_t>{2});
  EXPECT_EQ(gates.back().gate_type(), Z);
  for (const auto& g : gates) ASSERT_LE(g.qubits_num(), 2u);
  EXPECT_LT(distance_up_to_phase(operator_of(gates, 4), operator_of(circuit.gate_operations(false), 4)), 1e-7);
  const DAGQCircuit graph = InitPass("default", 1).operate(circuit, TranspilationParameter({}, "", "", "", "", "", "", 0, {}));
  EXPECT_EQ(graph.get_num_gates(), gates.size());
}
