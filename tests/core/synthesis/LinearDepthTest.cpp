#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using Korvo3::QGate;

QCircuit as_circuit(const std::vector<QGate>& gates) {
  QCircuit circuit;
  for (const auto& gate : gates) circuit << gate;
  return circuit;
}

// The gate's own operator on its qubits, bit j on list[j].
Matrix gate_operator(const QGate& gate, const std::vector<size_t>& list) {
  std::vector<size_t> sorted = gate.qubits();
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> positions;
  for (size_t q : sorted) positions.push_back(size_t(std::find(list.begin(), list.end(), q) - list.begin()));
  return reference::embed(gate.matrix(true), positions, list.size());
}

TEST(LinearDepth, CountsOfMultiControlledX) {
  const int expected[] = {1, 5, 17, 53, 161};
  for (size_t m = 2; m <= 6; ++m) {
    std::vector<size_t> controls;
    for (size_t c = 0; c + 1 < m; ++c) controls.push_back(2 * c + 1);
    const QGate gate(Korvo3::X, {20}, controls, {});
    const auto gates = Korvo3::LinearDepthDecomposition().decompose(gate);
    EXPECT_EQ(static_cast<int>(gates.size()), expected[m - 2]) << m;
    for (const auto& g : gates) EXPECT_EQ(g.control_qubits().size(), 1u);
    if (m <= 5) {
      const auto list = gate.qubits();
      EXPECT_LT(distance_up_to_phase(circuit_unitary_on(as_circuit(gates), list), gate_operator(gate, list)), 1e-9)
          << m;
    }
  }
}

TEST(LinearDepth, ControlledGatesMatchTheirOperator) {
  using Korvo3::GateType;
  struct Case {
    const char* name;
    QGate gate;
    int count;  // -1: not checked
  };
  const Case cases[] = {
      {"toffoli as controlled cnot", QGate(Korvo3::CNOT, {3, 1}, {5}, {}), 5},
      {"cnot with two controls", QGate(Korvo3::CNOT, {3, 1}, {5, 0}, {}), 17},
      {"daggered rz with two controls", QGate(Korvo3::RZ, {2}, {0, 4}, {0.7}).dagger(), 5},
      {"daggered cu with one control", QGate(Korvo3::CU, {1, 3}, {0}, {0.3, 0.5, 1.1, -0.4}).dagger(), 5},
      {"cu with two controls", QGate(Korvo3::CU, {1, 3}, {0, 2}, {0.3, 0.5, 1.1, -0.4}), 17},
      {"cp with one control", QGate(Korvo3::CP, {2, 0}, {1}, {0.9}), 5},
      {"daggered cz with one control", QGate(Korvo3::CZ, {2, 0}, {1}, {}).dagger(), 5},
      {"swap with one control", QGate(Korvo3::SWAP, {2, 0}, {1}, {}), 15},
      {"swap with two controls", QGate(Korvo3::SWAP, {2, 0}, {1, 3}, {}), 51},
      {"iswap with one control", QGate(Korvo3::ISWAP, {0, 2}, {1}, {}), 20},
      {"daggered iswap with one control", QGate(Korvo3::ISWAP, {0, 2}, {1}, {}).dagger(), 20},
      {"iswap with two controls", QGate(Korvo3::ISWAP, {0, 2}, {3, 1}, {}), 68},
      {"sqiswap with one control", QGate(Korvo3::SQISWAP, {2, 0}, {1}, {}), 20},
      {"sqiswap with two controls", QGate(Korvo3::SQISWAP, {2, 0}, {1, 3}, {}), 68},
      {"h with three controls", QGate(Korvo3::H, {4}, {3, 0, 1}, {}), 17},
      {"u3 with one control", QGate(Korvo3::U3, {4}, {3}, {0.2, 0.4, 0.8}), 1},
      {"toffoli with a control", QGate(Korvo3::TOFFOLI, {0, 1, 2}, {3}, {}), -1},
      {"rxx with a control", QGate(Korvo3::RXX, {0, 2}, {1}, {0.8}), -1},
  };
  for (const auto& c : cases) {
    Korvo3::internal::reseed_random_generator(3);
    const auto gates = Korvo3::LinearDepthDecomposition().decompose(c.gate);
    if (c.count >= 0) {
      EXPECT_EQ(static_cast<int>(gates.size()), c.count) << c.name;
    }
    const auto list = c.gate.qubits();
    for (const auto& g : gates) EXPECT_LE(g.qubits_num(), 2u) << c.name;
    EXPECT_LT(distance_up_to_phase(circuit_unitary_on(as_circuit(gates), list), gate_operator(c.gate, list)), 1e-9)
        << c.name;
  }
}

TEST(LinearDepth, IdentityWithControlsGivesNothing) {
  EXPECT_TRUE(Korvo3::LinearDepthDecomposition().decompose(QGate(Korvo3::I, {2}, {0, 1}, {})).empty());
}

TEST(LinearDepth, DaggeredCuIsTheInverseCircuit) {
  const QGate cu(Korvo3::CU, {1, 3}, {0}, {0.3, 0.5, 1.1, -0.4});
  const auto list = cu.qubits();
  const Matrix forward = circuit_unitary_on(as_circuit(Korvo3::LinearDepthDecomposition().decompose(cu)), list);
  const Matrix backward =
      circuit_unitary_on(as_circuit(Korvo3::LinearDepthDecomposition().decompose(cu.dagger())), list);
  EXPECT_LT(distance_with_phase(backward * forward, Matrix::Identity(8, 8)), 1e-12);
}

TEST(LinearDepth, RootMatrix) {
  const Matrix u = reference::random_unitary(2, 4);
  const QGate one = Korvo3::root_matrix(1, 0, u, 1);
  EXPECT_EQ(one.gate_type(), Korvo3::U4);
  EXPECT_EQ(one.control_qubits(), (std::vector<size_t>{0}));
  EXPECT_LT(distance_with_phase(one.matrix(false), u), 1e-12);
  const Matrix root = Korvo3::root_matrix(1, 0, reference::pauli('X'), 2).matrix(false);
  EXPECT_LT(distance_with_phase(root * root, reference::pauli('X')), 1e-12);
}

TEST(LinearDepth, RefusesListsOfFewerThanTwoQubits) {
  Korvo3::LinearDepthDecomposition d;
  reference::expect_error<std::invalid_argument>([&] { d.decompose(QGate(Korvo3::X, {0}, {}, {})); },
                                                 "LinearDepthDecomposition::decompose: a controlled gate needs at least "
                                                 "two qubits");
  reference::expect_error<std::invalid_argument>([&] { d.CnU({0}, Eigen::Matrix2cd::Identity(), false); },
                                                 "CnU: a controlled gate needs at least two qubits");
  reference::expect_error<std::invalid_argument>([&] { d.CnRx({}, Eigen::Matrix2cd::Identity()); },
                                                 "CnRx: a controlled gate needs at least two qubits");
}

}  // namespace
