#include "FusedGates.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::detail {

namespace {

// From this side on, the columns' products are one product on the BLAS: an
// oracle of ten qubits held 1.3 s on Eigen's dot products, where its run
// takes a tenth of that.
constexpr Eigen::Index kGramSide = 64;

// Eigen's isUnitary read from the Gram matrix U^H U (its entry (i, j) is
// col(i).dot(col(j))): each squared norm within the precision of 1, each
// other product within it of 0.
bool gram_is_identity(const Eigen::MatrixXcd& gram, double precision) {
  for (Eigen::Index i = 0; i < gram.cols(); ++i) {
    const double norm = gram(i, i).real();
    if (std::abs(norm - 1.0) > std::min(std::abs(norm), 1.0) * precision) return false;
    for (Eigen::Index j = 0; j < i; ++j)
      if (std::norm(gram(j, i)) > precision * precision) return false;
  }
  return true;
}

}  // namespace

bool is_unitary_block(const Eigen::MatrixXcd& matrix) {
  if (matrix.rows() != matrix.cols()) return false;
  if (matrix.cols() < kGramSide) return matrix.isUnitary(kUnitarityPrecision);
  Eigen::MatrixXcd gram;
  try {
    gram = measured_matrix(matrix.cols(), matrix.cols(), [] { return std::string("the Gram matrix of a unitarity check"); });
  } catch (const AllocationRefused&) {
    // No room for the product: the check needs none on Eigen's road.
    return matrix.isUnitary(kUnitarityPrecision);
  }
  parallel::team_product(gram, matrix.adjoint(), matrix);
  return gram_is_identity(gram, kUnitarityPrecision);
}

QGate u4_from_matrix(const Eigen::MatrixXcd& m, size_t qubit) {
  const auto arg = [](std::complex<double> z) { return std::atan2(z.imag(), z.real()); };
  const double det_arg = arg(m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0));
  const double alpha = det_arg / 2;
  const double beta = arg(m(1, 1)) + arg(m(1, 0)) - det_arg;
  const double gamma = 2 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0)));
  const double delta = arg(m(1, 1)) - arg(m(1, 0));
  return QGateImplementation::getInstance().implement(U4, {qubit}, {}, {alpha, beta, gamma, delta});
}

Eigen::MatrixXcd group_matrix(const std::vector<const QGate*>& members, const std::vector<size_t>& block_qubits) {
  const size_t m = block_qubits.size();
  // The state holds the running product as a 2^m x 2^m matrix whose column
  // index carries the block's qubits; the fusion entry points multiply it on
  // the right, so the gates are taken from the last to the first.
  QStateCPU<double> product;
  product.init_matrix_state(2 * m, {});
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    const QGate& gate = **it;
    std::vector<size_t> local = gate.qubits();
    std::sort(local.begin(), local.end());
    for (size_t& q : local) {
      auto found = std::lower_bound(block_qubits.begin(), block_qubits.end(), q);
      if (found == block_qubits.end() || *found != q)
        throw std::logic_error("group_matrix: a member's qubit lies outside its block");
      q = static_cast<size_t>(found - block_qubits.begin());
    }
    const Eigen::MatrixXcd full = gate.matrix(true);
    if (local.size() == 1) {
      product.single_qubit_gate_fusion(local[0], GateUnitaryMatrixUtils::matrix_to_vector_row_major(full));
    } else if (local.size() == 2) {
      product.double_qubit_gate_fusion(local[0], local[1], GateUnitaryMatrixUtils::matrix_to_vector_row_major(full));
    } else {
      // The ordinary kernel multiplies from the left; its transpose from the right.
      const Eigen::MatrixXcd transposed = full.transpose();
      product.apply_gate(local, GateUnitaryMatrixUtils::matrix_to_vector_row_major(transposed), false);
    }
  }
  return GateUnitaryMatrixUtils::vector_to_matrix(product.get_state_vector());
}

}  // namespace Korvo3::detail
