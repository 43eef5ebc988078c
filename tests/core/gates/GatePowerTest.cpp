/*
 * Tests raising a gate to a real power. For one-target gates the result is a U4 that keeps the
 * targets, controls and dagger flag, and its expanded matrix is compared with a principal power
 * computed separately by eigen-decomposition. Worked cases cover roots, squares and exponents 0
 * and 1, and the last test covers gates whose matrix is missing, of the wrong size or not unitary.
 */
#include <gtest/gtest.h>
#include "reference/MalformedGate.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "reference/DenseReference.h"

using namespace Korvo3;
using reference::cd;
using reference::Matrix;
using Qubits = std::vector<size_t>;

namespace {

// Principal matrix power through an eigen-decomposition (eigenvalues off the
// negative real axis, so the principal branch is unambiguous).
Matrix matrix_power(const Matrix& m, double p) {
  Eigen::ComplexEigenSolver<Matrix> solver(m);
  const Matrix v = solver.eigenvectors();
  Eigen::VectorXcd powers = solver.eigenvalues();
  for (auto& lambda : powers) lambda = std::pow(lambda, p);
  // The inverse is used instead of the adjoint because eigenvectors of a repeated eigenvalue need
  // not come out orthogonal, and a controlled gate has the eigenvalue 1 repeated.
  return v * powers.asDiagonal() * v.inverse();
}

double distance(const Matrix& a, const Matrix& b) { return (a - b).norm(); }

}  // namespace

// The power may be taken on the bare matrix alone: the identity part outside the controls stays
// the identity under any exponent, and for a real exponent the power of the adjoint is the adjoint
// of the power.
TEST(GatePower, ExpandedPowerIsTheMatrixPowerOfTheExpandedGate) {
  const std::vector<QGate> bases = {
      QGate(RX, Qubits{1}, {0.7}),
      QGate(U4, Qubits{2}, {0.3, -1.1, 2.2, 0.9}),
      QGate(T, Qubits{5}, {}),
      QOracle({3}, reference::random_unitary(2, 11)),
      QOracle({1}, reference::random_unitary(2, 12)),
  };
  // Qubits 4 and 0 are free in all the bases, whose targets are 1, 2, 5 and 3, so no control meets
  // a target.
  const std::vector<std::pair<Qubits, bool>> variants = {{{}, false}, {{}, true}, {{4}, false}, {{4, 0}, true}};
  for (const QGate& base : bases)
    for (const auto& [controls, dagger] : variants)
      for (double p : {0.5, -1.3, 2.0, 0.0, 1.0}) {
        // Works on a copy, since control_in_place and set_dagger change the gate they are called
        // on.
        QGate gate = base;
        gate.control_in_place(controls).set_dagger(dagger);
        const QGate raised = gate.power(p);
        SCOPED_TRACE(base.name() + " controls " + ::testing::PrintToString(controls) + (dagger ? " daggered" : "") +
                     " p=" + std::to_string(p));
        EXPECT_EQ(raised.name(), "U4");
        EXPECT_EQ(raised.target_qubits(), gate.target_qubits());
        EXPECT_EQ(raised.control_qubits(), gate.control_qubits());
        EXPECT_EQ(raised.is_dagger(), dagger);
        EXPECT_LT(distance(raised.matrix(true), matrix_power(gate.matrix(true), p)), 1e-10);
      }
}

TEST(GatePower, WorkedCases) {
  const QGate cnot(CNOT, Qubits{0, 1}, {});
  // A gate on two targets keeps its kind and its targets through power; no U4 is made of it.
  const QGate same = cnot.power(0.5);
  EXPECT_EQ(same.name(), "CNOT");
  EXPECT_EQ(same.target_qubits(), (Qubits{0, 1}));

  const Matrix h = GateUnitaryMatrix::H();
  EXPECT_LT(distance(QGate(H, Qubits{2}, {}).power(1).matrix(false), h), 1e-12);

  const Matrix root_x = QGate(X, Qubits{0}, {}).power(0.5).matrix(false);
  // Compares the square and not the root itself: X has the eigenvalue -1, which has two square
  // roots, and either choice squares back to X.
  EXPECT_LT(distance(root_x * root_x, reference::pauli('X')), 1e-12);

  const QGate s(S, Qubits{0}, {});
  const QGate s_squared = s.power(2), s_dagger_squared = s.dagger().power(2);
  // Equal parameters show that the dagger is carried by the flag alone and is not also folded into
  // the angles, which would apply it twice.
  EXPECT_EQ(s_squared.parameters(), s_dagger_squared.parameters());
  EXPECT_LT(distance(s_squared.matrix(false), reference::pauli('Z')), 1e-12);
  EXPECT_LT(distance(s_dagger_squared.matrix(true), reference::pauli('Z')), 1e-12);

  // The dagger flag survives: T-dagger to the first power is T-dagger, not T.
  EXPECT_LT(distance(QGate(T, Qubits{0}, {}).dagger().power(1).matrix(true), GateUnitaryMatrix::T_DAGGER()), 1e-12);
  // So do the controls.
  const QGate cx(X, Qubits{0}, Qubits{3}, {});
  EXPECT_LT(distance(cx.power(1).matrix(true), cx.matrix(true)), 1e-12);

  for (GateType type : {X, Y, Z, H, T, S, X1, Y1, Z1, I})
    EXPECT_LT(distance(QGate(type, Qubits{0}, {}).power(0).matrix(false), Matrix::Identity(2, 2)), 1e-12) << type;
}

TEST(GatePower, RefusesWhatAU4CannotExpress) {
  try {
    // A CNOT with a single target gets past a check on the target count, so the size of its matrix
    // has to be looked at as well.
    reference::malformed_gate(CNOT, {0}).power(0.5);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "QGate::power: gate CNOT on one target has a 4 by 4 matrix, not 2 by 2");
  }
  try {
    // P0 is the projector diag(1, 0). It is singular, and no choice of U4 angles can give it.
    QGate(P0, Qubits{0}, {}).power(0.5);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "QGate::power: the matrix of gate P0 is not unitary");
  }
  EXPECT_THROW(QGate(ECHO, Qubits{0}, {}).power(2), std::runtime_error);
}
