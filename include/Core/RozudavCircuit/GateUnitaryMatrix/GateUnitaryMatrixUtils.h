#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3::GateUnitaryMatrixUtils {

// U on indices 2 and 3: control on the high bit, target on the low bit.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& U);
// U on indices 1 and 3: control on the low bit, target on the high bit.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& U);

// U under all `controls`, over controls and targets together in ascending
// qubit order; U's bit k belongs to the k-th smallest target. U must have
// side 2^targets.size() and controls must differ from targets.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& U, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets);

// Rewrites a matrix whose bit k belongs to targets[k] so that bit k belongs to
// the k-th smallest target (equal targets keep their listed order).
Eigen::MatrixXcd order_by_ascending_targets(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& targets);

// A row-major list of a square matrix; other lengths raise std::invalid_argument.
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& values);

template <typename MatrixType>
std::vector<std::complex<double>> matrix_to_vector_row_major(const MatrixType& matrix) {
  std::vector<std::complex<double>> values;
  values.reserve(size_t(matrix.rows() * matrix.cols()));
  for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    for (Eigen::Index col = 0; col < matrix.cols(); ++col) values.push_back(matrix(row, col));
  return values;
}

// The row-major list of the transpose: a row-major square matrix becomes its
// columns one after another. Positions past the largest square stay zero.
std::vector<std::complex<double>> vectorize_matrix(const std::vector<std::complex<double>>& values);

}  // namespace Korvo3::GateUnitaryMatrixUtils

// Every text made from `pattern` by giving its '0' characters all values,
// counting in base 2 with the leftmost free position most significant.
std::vector<std::string> generateBinarySeries(const std::string& pattern);
void generateCombinations(const std::string& pattern, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out);
