/*
 * Builds dense matrices from Pauli operators and reorders the qubits of matrices already built.
 * Each term becomes an x mask, a z mask and a phase, so it adds one entry per row without forming
 * any tensor product. The reordering works on its own: one template, shared by the real and
 * complex overloads, permutes rows and columns alike.
 */
#include "Operators/OperatorMatrix.h"

#include <bit>
#include <complex>
#include <optional>
#include <stdexcept>
#include <string>

#include "OperatorErrors.h"
#include "Operators/PauliEvolution.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3 {

Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op) {
  const size_t qubits = op.max_qbit_idx() + 1;
  // Checked before the shift below, so an oversized operator is refused before its dimension is
  // computed or memory is requested.
  if (qubits > operator_matrix_qubit_limit) {
    throw std::length_error(operator_errors::text(
        "Korvo3::transPauliOperatorToMatrix",
        "a dense operator matrix holds at most " + std::to_string(operator_matrix_qubit_limit) + " qubits.",
        "Here,the operator spans " + std::to_string(qubits) + " qubits."));
  }
  const uint64_t dim = uint64_t{1} << qubits;
  const auto subject = [&] {
    return "Korvo3::transPauliOperatorToMatrix: the matrix of " + std::to_string(qubits) + " qubits";
  };
  Eigen::MatrixXcd matrix = measured_zero(Eigen::Index(dim), Eigen::Index(dim), subject);
  for (const auto& [id, term] : op.terms()) {
    const PauliMasks masks = pauli_masks_and_phase(term);
    std::complex<double> value = term.get_coef();
    add_y_phase(masks.y_count, value);
    for (uint64_t row = 0; row < dim; ++row) {
      const bool odd = std::popcount(row & masks.z_mask) & 1;
      // Added rather than assigned, because terms with the same x_mask land on the same entries.
      // With x_mask 1 and z_mask 2, row 2 has odd parity and gets -value in column 3.
      matrix(Eigen::Index(row), Eigen::Index(row ^ masks.x_mask)) += odd ? -value : value;
    }
  }
  return matrix;
}

namespace {

template <typename Matrix>
Matrix reverse_qubits(const Matrix& src) {
  const Eigen::Index rows = src.rows();
  const bool square_power_of_two = rows > 1 && rows == src.cols() && (rows & (rows - 1)) == 0;
  const int qubits = square_power_of_two ? std::countr_zero(uint64_t(rows)) : 0;
  if (!square_power_of_two || qubits > 7) {
    throw std::runtime_error(std::string("<Code Pos>Korvo3::reverse_qbit_order\n") +
                             "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and "
                             "N<=sizeof(size_t) \n" +
                             "<Problem>The input matrix src'shape isn't (2^N,2^N).\n");
  }
  std::vector<Eigen::Index> perm(static_cast<size_t>(rows));
  for (Eigen::Index j = 0; j < rows; ++j) {
    Eigen::Index reversed = 0;
    // Bit k moves to bit qubits - 1 - k: with 3 qubits, j = 3 (011) gives 6 (110).
    for (int k = 0; k < qubits; ++k) reversed |= ((j >> k) & 1) << (qubits - 1 - k);
    perm[size_t(j)] = reversed;
  }
  Matrix out(rows, rows);
  for (Eigen::Index i = 0; i < rows; ++i)
    for (Eigen::Index j = 0; j < rows; ++j) out(perm[size_t(i)], perm[size_t(j)]) = src(i, j);
  return out;
}

}  // namespace

Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src) { return reverse_qubits(src); }

Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src) { return reverse_qubits(src); }

}  // namespace Korvo3
