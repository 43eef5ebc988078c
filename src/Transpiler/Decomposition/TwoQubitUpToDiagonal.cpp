#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include <Eigen/LU>
#include <unsupported/Eigen/KroneckerProduct>

#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/TwoQubitOperator.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

// Entries of the leftover operator off its diagonal above this mean two CZ
// did not reach the target to rounding.
constexpr double kDiagonalTolerance = 1e-11;

// exp(i psi Z⊗Z) with Delta * U within two CZ gates. A unitary is within two
// CZ exactly when tr(V s V^T s) is real for V = U / det(U)^(1/4) and
// s = Y⊗Y; only the ZZ part of a diagonal changes that trace, and with
// D s D = e^(2 i psi) P + e^(-2 i psi) Q (P, Q the two anti-diagonal pairs of
// s) the trace is e^(2 i psi) A + e^(-2 i psi) B, real for one psi.
Eigen::Vector4cd two_cz_diagonal(const Eigen::Matrix4cd& U) {
  Eigen::Matrix4cd yy = Eigen::Matrix4cd::Zero();
  yy(0, 3) = yy(3, 0) = -1;
  yy(1, 2) = yy(2, 1) = 1;
  const Eigen::Matrix4cd X = U * yy * U.transpose();
  const cd scale = std::pow(U.determinant(), -0.5);
  const cd A = -scale * (X(3, 0) + X(0, 3));
  const cd B = scale * (X(2, 1) + X(1, 2));
  const double psi = std::atan2(-(A.imag() + B.imag()), A.real() - B.real()) / 2;
  const cd plus = std::polar(1.0, psi), minus = std::conj(plus);
  return Eigen::Vector4cd(plus, minus, minus, plus);
}

// The diagonal of `E`, each entry scaled to modulus 1; false when E is not
// diagonal to rounding.
bool diagonal_part(const Eigen::Matrix4cd& E, Eigen::Vector4cd& diagonal) {
  Eigen::Matrix4cd off = E;
  off.diagonal().setZero();
  for (int i = 0; i < 4; ++i) diagonal(i) = E(i, i) / std::abs(E(i, i));
  return off.cwiseAbs().maxCoeff() <= kDiagonalTolerance && diagonal.allFinite();
}

}  // namespace

QCircuit TwoQubitBasisDecomposer::decompose_up_to_diagonal(const Eigen::MatrixXcd& target,
                                                          const std::vector<size_t>& qubits,
                                                          Eigen::Vector4cd& diagonal) const {
  check_target(target, qubits);
  const Eigen::Matrix4cd U = synthesis::closest_unitary(Eigen::Matrix4cd(target));
  const Eigen::Vector4cd delta = two_cz_diagonal(U);
  const TwoQubitWeylDecomposition weyl(Eigen::Matrix4cd(delta.asDiagonal() * U), 1e-15);
  QCircuit circuit = circuit_of(weyl, best_form(traces(weyl), 3), qubits);
  const Eigen::Matrix4cd realised = synthesis::two_qubit_operator(circuit, qubits[0], qubits[1]);
  if (diagonal_part(U * realised.adjoint(), diagonal)) return circuit;
  circuit = decompose(U, qubits);
  diagonal_part(U * synthesis::two_qubit_operator(circuit, qubits[0], qubits[1]).adjoint(), diagonal);
  return circuit;
}

namespace synthesis {

Eigen::Matrix4cd two_qubit_operator(const QCircuit& circuit, size_t low, size_t high) {
  Eigen::Matrix4cd result = Eigen::Matrix4cd::Identity();
  for (const QGate& gate : circuit.gate_operations(false)) {
    const auto targets = gate.target_qubits();
    if (!gate.control_qubits().empty())
      throw std::invalid_argument("two_qubit_operator: a gate with controls in a two-qubit block");
    Eigen::Matrix4cd step;
    if (targets.size() == 1 && (targets[0] == low || targets[0] == high)) {
      const Eigen::Matrix2cd m = gate.matrix(true);
      const Eigen::Matrix2cd I = Eigen::Matrix2cd::Identity();
      step = targets[0] == low ? Eigen::Matrix4cd(Eigen::kroneckerProduct(I, m))
                               : Eigen::Matrix4cd(Eigen::kroneckerProduct(m, I));
    } else if (gate.gate_type() == CZ && targets.size() == 2 &&
               ((targets[0] == low && targets[1] == high) || (targets[0] == high && targets[1] == low))) {
      step = Eigen::Matrix4cd::Identity();
      step(3, 3) = -1;
    } else {
      throw std::invalid_argument("two_qubit_operator: gate " + gate.name() + " is not a one-qubit gate or a CZ on " +
                                  std::to_string(low) + " and " + std::to_string(high));
    }
    result = step * result;
  }
  return result;
}

}  // namespace synthesis
}  // namespace Korvo3
