/*
 * Builds and rearranges dense gate matrices and reshapes flat value lists. A basis-state index
 * carries one bit per qubit, and the functions that take qubit lists put the smallest qubit number
 * on bit 0. They do so in the same way: ascending_positions ranks the listed qubits, deposit_bits
 * turns each small index into its place in the result, and the entries are copied through that
 * table. The last two functions expand a bit text into strings.
 */
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3::GateUnitaryMatrixUtils {
namespace {

// Position of every listed qubit among the listed qubits in ascending order;
// equal qubits keep their listed order, so the positions always form a permutation.
std::vector<size_t> ascending_positions(const std::vector<size_t>& qubits) {
  std::vector<size_t> order(qubits.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return qubits[a] < qubits[b]; });
  std::vector<size_t> position(qubits.size());
  // Inverts the sort order: for qubits {7, 3, 5}, order is {1, 2, 0} and the returned positions
  // are {2, 0, 1}.
  for (size_t rank = 0; rank < order.size(); ++rank) position[order[rank]] = rank;
  return position;
}

// Spreads the bits of `value` onto the given bit positions, lowest bit first.
uint64_t deposit_bits(uint64_t value, const std::vector<size_t>& positions) {
  uint64_t result = 0;
  for (size_t k = 0; k < positions.size(); ++k) result |= ((value >> k) & 1u) << positions[k];
  return result;
}

// Compares the row count only, so each caller checks squareness itself. The limit of 63 is tested
// first because it keeps the shift within a signed 64-bit index.
void require_side(const Eigen::MatrixXcd& matrix, size_t qubits, const char* what) {
  if (qubits >= 63 || matrix.rows() != (Eigen::Index(1) << qubits))
    throw std::invalid_argument(fmt::format("{}: a {} by {} matrix does not act on {} target qubit(s)", what,
                                            matrix.rows(), matrix.cols(), qubits));
}

}  // namespace

// The control is the high bit: U fills rows and columns 2 and 3, while states 0 and 1 stay as they
// are.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& U) {
  Eigen::Matrix4cd result = Eigen::Matrix4cd::Identity();
  result.bottomRightCorner<2, 2>() = U;
  return result;
}

// Here the control is the low bit, so U lands on states 1 and 3, which differ in the high bit.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& U) {
  Eigen::Matrix4cd result = Eigen::Matrix4cd::Identity();
  result(1, 1) = U(0, 0);
  result(1, 3) = U(0, 1);
  result(3, 1) = U(1, 0);
  result(3, 3) = U(1, 1);
  return result;
}

// U's entries go to the states with every control bit set; the other states keep the identity. For
// controls {0} and targets {2, 1}, the mask is 1 and the sorted target positions are {1, 2}, so
// U's index 1 becomes 3 and index 2 becomes 5. The listed order of the targets has no effect,
// unlike in order_by_ascending_targets.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& U, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets) {
  if (U.rows() != U.cols()) KORVO_THROW("matrix U not square");
  require_side(U, targets.size(), "get_multi_controlled_unitary");
  // A qubit in both lists would be ranked twice and take up two bits of the index.
  for (size_t control : controls)
    if (std::find(targets.begin(), targets.end(), control) != targets.end())
      KORVO_THROW("You have set same control and target qubit " + std::to_string(control));
  const size_t n = controls.size() + targets.size();
  // require_side bounded the targets alone, but the controls count towards the shift for dim as
  // well.
  if (n >= 63) throw std::invalid_argument(fmt::format("get_multi_controlled_unitary: {} qubits are too many", n));

  std::vector<size_t> all(controls);
  all.insert(all.end(), targets.begin(), targets.end());
  const std::vector<size_t> position = ascending_positions(all);
  uint64_t control_mask = 0;
  for (size_t c = 0; c < controls.size(); ++c) control_mask |= uint64_t{1} << position[c];
  // Bit k of U's index goes to the k-th smallest target's position.
  std::vector<size_t> target_positions(position.begin() + controls.size(), position.end());
  std::sort(target_positions.begin(), target_positions.end());

  const Eigen::Index dim = Eigen::Index(1) << n;
  Eigen::MatrixXcd result = measured_matrix(dim, dim, [&] {
    return fmt::format("get_multi_controlled_unitary: the matrix of a gate on {} qubits", n);
  });
  result.setIdentity();
  std::vector<Eigen::Index> index(size_t(U.rows()));
  for (Eigen::Index j = 0; j < U.rows(); ++j) index[j] = Eigen::Index(control_mask | deposit_bits(j, target_positions));
  for (Eigen::Index col = 0; col < U.cols(); ++col)
    for (Eigen::Index row = 0; row < U.rows(); ++row) result(index[row], index[col]) = U(row, col);
  return result;
}

// Bit k of the incoming index belongs to the k-th listed target. For targets {5, 2} the positions
// are {1, 0}, so index 1 moves to 2 and index 2 to 1. The index table is a permutation, so every
// entry of the result gets written.
Eigen::MatrixXcd order_by_ascending_targets(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& targets) {
  require_side(matrix, targets.size(), "order_by_ascending_targets");
  if (matrix.cols() != matrix.rows()) KORVO_THROW("matrix U not square");
  const std::vector<size_t> position = ascending_positions(targets);
  std::vector<Eigen::Index> index(size_t(matrix.rows()));
  for (Eigen::Index j = 0; j < matrix.rows(); ++j) index[j] = Eigen::Index(deposit_bits(j, position));
  Eigen::MatrixXcd result = measured_matrix(matrix.rows(), matrix.cols(), [&] {
    return fmt::format("order_by_ascending_targets: the matrix of a gate on {} qubits", targets.size());
  });
  for (Eigen::Index col = 0; col < matrix.cols(); ++col)
    for (Eigen::Index row = 0; row < matrix.rows(); ++row) result(index[row], index[col]) = matrix(row, col);
  return result;
}

// Reads the values row by row. Squaring the rounded root tests it: 6 values give side 2, and 4
// differs from 6, so it throws. An empty list gives a 0 by 0 matrix.
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& values) {
  const auto side = Eigen::Index(std::llround(std::sqrt(double(values.size()))));
  if (size_t(side * side) != values.size())
    throw std::invalid_argument(
        fmt::format("vector_to_matrix: {} values do not form a square matrix", values.size()));
  Eigen::MatrixXcd matrix =
      measured_matrix(side, side, [&] { return fmt::format("vector_to_matrix: a matrix of {} values", values.size()); });
  for (Eigen::Index row = 0; row < side; ++row)
    for (Eigen::Index col = 0; col < side; ++col) matrix(row, col) = values[size_t(row * side + col)];
  return matrix;
}

// Turns row-by-row order into column-by-column order: {a, b, c, d} becomes {a, c, b, d}.
std::vector<std::complex<double>> vectorize_matrix(const std::vector<std::complex<double>>& values) {
  size_t side = size_t(std::sqrt(double(values.size())));
  while (side * side > values.size()) --side;
  while ((side + 1) * (side + 1) <= values.size()) ++side;
  const auto subject = [&] { return fmt::format("vectorize_matrix: a matrix of {} values", values.size()); };
  std::vector<std::complex<double>> result = measured_vector<std::complex<double>>(values.size(), subject);
  for (size_t i = 0; i < side; ++i)
    for (size_t j = 0; j < side; ++j) result[j * side + i] = values[i * side + j];
  return result;
}

}  // namespace Korvo3::GateUnitaryMatrixUtils

// Appends one string for each way of filling the positions from depth on, so two open positions
// give four, with the earliest changing slowest.
void generateCombinations(const std::string& pattern, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out) {
  if (depth < 0 || size_t(depth) > positions.size())
    throw std::invalid_argument(fmt::format("generateCombinations: depth {} outside 0..{}", depth, positions.size()));
  // Checking all remaining positions before any output leaves the list unchanged when one is bad.
  for (size_t k = size_t(depth); k < positions.size(); ++k)
    if (positions[k] < 0 || size_t(positions[k]) >= pattern.size())
      throw std::invalid_argument(fmt::format("generateCombinations: position {} outside a text of {} characters",
                                              positions[k], pattern.size()));
  if (depth == int(positions.size())) {
    out.push_back(pattern);
    return;
  }
  std::string next = pattern;
  for (char bit : {'0', '1'}) {
    next[size_t(positions[size_t(depth)])] = bit;
    generateCombinations(next, positions, depth + 1, out);
  }
}

// Only '0' characters vary: 010 gives 010, 011, 110 and 111. A text with no '0' comes back once,
// unchanged.
std::vector<std::string> generateBinarySeries(const std::string& pattern) {
  std::vector<int> free_positions;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '0') free_positions.push_back(int(i));
  std::vector<std::string> out;
  generateCombinations(pattern, free_positions, 0, out);
  return out;
}
