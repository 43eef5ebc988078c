/*
 * Lowers controlled gates with LinearDepthDecomposition and multiplies the resulting gates back
 * into an operator, which is compared with a reference built independently of the decomposition.
 * Some comparisons include the global phase and others ignore it, as the distance function used in
 * each test shows. Gate counts, a depth bound, the matrix roots and the refusal of lists that are
 * too short are pinned as well. In the operator comparisons both sides must use the same qubit
 * list, with bit j on list[j].
 */
#include <cmath>
#include <complex>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using Korvo3::QGate;

// Keeps the list order, so the first gate of the list is the first one applied.
QCircuit as_circuit(const std::vector<QGate>& gates) {
  QCircuit circuit;
  for (const auto& gate : gates) circuit << gate;
  return circuit;
}

// The gate's own operator on its qubits, bit j on list[j].
Matrix gate_operator(const QGate& gate, const std::vector<size_t>& list) {
  // The positions have to follow the bit order of gate.matrix(true), which is taken as ascending
  // qubit number. With qubits 1, 3, 5 and the list {5, 3, 1} they become {2, 1, 0}. Each qubit
  // must occur in the list; a missing one would get the position list.size(), outside the
  // operator.
  std::vector<size_t> sorted = gate.qubits();
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> positions;
  for (size_t q : sorted) positions.push_back(size_t(std::find(list.begin(), list.end(), q) - list.begin()));
  return reference::embed(gate.matrix(true), positions, list.size());
}

// Against the textbook operator of a multi-controlled one-qubit unitary,
// global phase included, with the controls listed out of order.
TEST(LinearDepth, MultiControlledUnitariesAreExact) {
  using cd = std::complex<double>;
  // The matrix below has determinant e^(i(f + l)), here e^(1.2i). Under controls that phase is no
  // longer global, so a decomposition that dropped it would fail the comparison.
  const double t = 0.7, f = -1.1, l = 2.3;
  Matrix u3(2, 2);
  u3 << std::cos(t / 2), -std::exp(cd(0, l)) * std::sin(t / 2), std::exp(cd(0, f)) * std::sin(t / 2),
      std::exp(cd(0, f + l)) * std::cos(t / 2);
  for (size_t controls = 1; controls <= 7; ++controls) {
    std::vector<size_t> list;  // controls highest first, then the target 0
    // Three controls give {3, 2, 1}, and with the target the list becomes {3, 2, 1, 0}.
    for (size_t k = 0; k < controls; ++k) list.push_back(controls - k);
    const std::vector<size_t> c = list;
    list.push_back(0);
    std::vector<size_t> control_positions(controls);
    for (size_t k = 0; k < controls; ++k) control_positions[k] = k;
    // The daggered case is compared with the adjoint, so ignoring the dagger flag would show up.
    const std::pair<QGate, Matrix> cases[] = {{QGate(Korvo3::X, {0}, c, {}), reference::pauli('X')},
                                              {QGate(Korvo3::U3, {0}, c, {t, f, l}), u3},
                                              {QGate(Korvo3::U3, {0}, c, {t, f, l}).dagger(), u3.adjoint()}};
    for (const auto& [gate, target] : cases) {
      const auto gates = Korvo3::LinearDepthDecomposition().decompose(gate);
      // X takes the cheapest construction for its count, the others the cascade.
      for (const auto& g : gates) {
        EXPECT_LE(g.qubits_num(), 2u);
        if (gate.gate_type() != Korvo3::X) {
          EXPECT_EQ(g.control_qubits().size(), 1u);
        }
      }
      // Bit j of the reference belongs to list[j]: the target is the last.
      const Matrix expected = reference::embed(target, {controls}, control_positions, controls + 1);
      // The global phase counts here. For three controls both operators are 16 by 16, with the
      // target on bit 3.
      EXPECT_LT(distance_with_phase(circuit_unitary_on(as_circuit(gates), list), expected), 1e-9)
          << gate.name() << " with " << controls << " controls";
    }
  }
}

// The cascade that frames the roots is built once per prefix: counts grow as
// 2 c^2 - 2 c + 1 with c controls and the depth stays linear in c.
TEST(LinearDepth, CountAndDepthOfMultiControlledX) {
  for (size_t c : {1, 2, 3, 4, 5, 6, 12, 24, 40}) {
    std::vector<size_t> qubits;
    // The numbers have gaps and the last entry is the target: c = 3 gives {1, 3, 5, 8}.
    for (size_t k = 0; k < c; ++k) qubits.push_back(2 * k + 1);
    qubits.push_back(2 * c + 2);
    const Eigen::Matrix2cd x = reference::pauli('X');
    // Calls CnU directly because decompose may choose another construction for X, and the count
    // formula holds for the cascade only.
    const auto gates = Korvo3::LinearDepthDecomposition().CnU(qubits, x, false).gate_operations(false);
    // One control gives 1 gate, two give 5, three give 13 and forty give 3121.
    EXPECT_EQ(gates.size(), 2 * c * c - 2 * c + 1) << c;
    // For forty controls the limit is 8 * 41 = 328 layers, far below the 3121 gates, so gates on
    // separate qubits must really run side by side.
    EXPECT_LE(as_circuit(gates).depth(), 8 * (c + 1)) << c;
  }
}

TEST(LinearDepth, ControlledGatesMatchTheirOperator) {
  using Korvo3::GateType;
  struct Case {
    const char* name;
    QGate gate;
    int count;  // -1: not checked
  };
  // A gate's own control adds to the listed ones. The cu with two listed controls therefore has
  // three in all and takes 2 * 9 - 6 + 1 = 13 gates, and the daggered cu with one listed control
  // has two and takes 5. The counts are exact, so a cheaper construction also needs a new number
  // here.
  const Case cases[] = {
      {"toffoli as controlled cnot", QGate(Korvo3::CNOT, {3, 1}, {5}, {}), 15},
      {"cnot with two controls", QGate(Korvo3::CNOT, {3, 1}, {5, 0}, {}), 31},
      {"daggered rz with two controls", QGate(Korvo3::RZ, {2}, {0, 4}, {0.7}).dagger(), 8},
      {"daggered cu with one control", QGate(Korvo3::CU, {1, 3}, {0}, {0.3, 0.5, 1.1, -0.4}).dagger(), 5},
      {"cu with two controls", QGate(Korvo3::CU, {1, 3}, {0, 2}, {0.3, 0.5, 1.1, -0.4}), 13},
      {"cp with one control", QGate(Korvo3::CP, {2, 0}, {1}, {0.9}), 10},
      {"daggered cz with one control", QGate(Korvo3::CZ, {2, 0}, {1}, {}).dagger(), 17},
      {"swap with one control", QGate(Korvo3::SWAP, {2, 0}, {1}, {}), 15},
      {"swap with two controls", QGate(Korvo3::SWAP, {2, 0}, {1, 3}, {}), 39},
      {"iswap with one control", QGate(Korvo3::ISWAP, {0, 2}, {1}, {}), 20},
      {"daggered iswap with one control", QGate(Korvo3::ISWAP, {0, 2}, {1}, {}).dagger(), 20},
      {"iswap with two controls", QGate(Korvo3::ISWAP, {0, 2}, {3, 1}, {}), 52},
      {"sqiswap with one control", QGate(Korvo3::SQISWAP, {2, 0}, {1}, {}), 20},
      {"sqiswap with two controls", QGate(Korvo3::SQISWAP, {2, 0}, {1, 3}, {}), 52},
      {"h with three controls", QGate(Korvo3::H, {4}, {3, 0, 1}, {}), 13},
      {"u3 with one control", QGate(Korvo3::U3, {4}, {3}, {0.2, 0.4, 0.8}), 1},
      {"toffoli with a control", QGate(Korvo3::TOFFOLI, {0, 1, 2}, {3}, {}), -1},
      {"rxx with a control", QGate(Korvo3::RXX, {0, 2}, {1}, {0.8}), -1},
  };
  for (const auto& c : cases) {
    // Reseeding inside the loop keeps a case independent of its place in the table.
    Korvo3::internal::reseed_random_generator(3);
    const auto gates = Korvo3::LinearDepthDecomposition().decompose(c.gate);
    if (c.count >= 0) {
      EXPECT_EQ(static_cast<int>(gates.size()), c.count) << c.name;
    }
    // The gate's own qubit order serves as the list for both operators, so their bits agree
    // whatever that order is.
    const auto list = c.gate.qubits();
    for (const auto& g : gates) EXPECT_LE(g.qubits_num(), 2u) << c.name;
    EXPECT_LT(distance_up_to_phase(circuit_unitary_on(as_circuit(gates), list), gate_operator(c.gate, list)), 1e-9)
        << c.name;
  }
}

TEST(LinearDepth, IdentityWithControlsGivesNothing) {
  // A controlled identity is the identity on all its qubits, so an empty gate list is the exact
  // result and not a failure.
  EXPECT_TRUE(Korvo3::LinearDepthDecomposition().decompose(QGate(Korvo3::I, {2}, {0, 1}, {})).empty());
}

TEST(LinearDepth, DaggeredCuIsTheInverseCircuit) {
  const QGate cu(Korvo3::CU, {1, 3}, {0}, {0.3, 0.5, 1.1, -0.4});
  const auto list = cu.qubits();
  const Matrix forward = circuit_unitary_on(as_circuit(Korvo3::LinearDepthDecomposition().decompose(cu)), list);
  const Matrix backward =
      circuit_unitary_on(as_circuit(Korvo3::LinearDepthDecomposition().decompose(cu.dagger())), list);
  // The forward circuit acts first and so stands on the right. The phase is included, so the
  // daggered circuit must also undo the forward circuit's global phase, which the table test above
  // would not notice.
  EXPECT_LT(distance_with_phase(backward * forward, Matrix::Identity(8, 8)), 1e-12);
}

TEST(LinearDepth, RootMatrix) {
  const Matrix u = reference::random_unitary(2, 4);
  // The last argument is the order of the root; order 1 must give back u itself, on target 1 with
  // control 0.
  const QGate one = Korvo3::root_matrix(1, 0, u, 1);
  EXPECT_EQ(one.gate_type(), Korvo3::U4);
  EXPECT_EQ(one.control_qubits(), (std::vector<size_t>{0}));
  // matrix(false) leaves the control out and gives the two-by-two matrix.
  EXPECT_LT(distance_with_phase(one.matrix(false), u), 1e-12);
  // A matrix has several square roots, so the test fixes only the square of the result and not
  // which root is chosen.
  const Matrix root = Korvo3::root_matrix(1, 0, reference::pauli('X'), 2).matrix(false);
  EXPECT_LT(distance_with_phase(root * root, reference::pauli('X')), 1e-12);
}

TEST(LinearDepth, RefusesListsOfFewerThanTwoQubits) {
  Korvo3::LinearDepthDecomposition d;
  // An X without controls has one qubit, CnU gets a list holding only a target, and CnRx gets an
  // empty list. Each message names the function that was called, so the check has to be made in
  // each of the three.
  reference::expect_error<std::invalid_argument>([&] { d.decompose(QGate(Korvo3::X, {0}, {}, {})); },
                                                 "LinearDepthDecomposition::decompose: a controlled gate needs at least "
                                                 "two qubits");
  reference::expect_error<std::invalid_argument>([&] { d.CnU({0}, Eigen::Matrix2cd::Identity(), false); },
                                                 "CnU: a controlled gate needs at least two qubits");
  reference::expect_error<std::invalid_argument>([&] { d.CnRx({}, Eigen::Matrix2cd::Identity()); },
                                                 "CnRx: a controlled gate needs at least two qubits");
}

}  // namespace
