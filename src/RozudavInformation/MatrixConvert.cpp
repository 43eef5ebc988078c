/*
 * Widens a matrix acting on some qubits to a larger list of qubits, acting as the identity on the
 * added ones. convert checks the lists and hands the work to embed_on_qubits, which finds each
 * qubit's place in the target, derives a bit permutation from it and copies the elements through
 * that permutation. The order of both lists matters, as the first qubit listed owns the highest
 * index bit.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

std::string list_text(const std::vector<size_t>& qubits) {
  std::string text = "[";
  for (size_t k = 0; k < qubits.size(); ++k) text += (k ? ", " : "") + std::to_string(qubits[k]);
  return text + "]";
}

}  // namespace

Eigen::MatrixXcd embed_on_qubits(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& self,
                                 const std::vector<size_t>& target) {
  const size_t s = self.size(), n = target.size();
  // At most 30 target qubits are accepted, which keeps the shifts by s and n below within range.
  if (s > n || n >= 31)
    throw std::invalid_argument("embedding " + list_text(self) + " into " + list_text(target) + " is not possible");
  std::unordered_map<size_t, size_t> place_in_target;
  for (size_t p = 0; p < n; ++p)
    if (!place_in_target.emplace(target[p], p).second)
      throw std::invalid_argument("qubit " + std::to_string(target[p]) + " is listed twice in " + list_text(target));
  // Factor order of M (x) I: the qubits of `self`, then the rest of `target`.
  std::vector<bool> in_self(n, false);
  // order[k] is the place in target of factor k. For self {2} and target {0, 1, 2} it becomes 2,
  // 0, 1.
  std::vector<size_t> order;
  for (size_t q : self) {
    auto found = place_in_target.find(q);
    if (found == place_in_target.end())
      throw std::invalid_argument("qubit " + std::to_string(q) + " of " + list_text(self) + " is not in " +
                                  list_text(target));
    if (in_self[found->second])
      throw std::invalid_argument("qubit " + std::to_string(q) + " is listed twice in " + list_text(self));
    in_self[found->second] = true;
    order.push_back(found->second);
  }
  for (size_t p = 0; p < n; ++p)
    if (!in_self[p]) order.push_back(p);
  // Checked before the copy loop, whose row and column indices into matrix run up to side - 1.
  const Eigen::Index side = Eigen::Index(1) << s;
  if (matrix.rows() != side || matrix.cols() != side)
    throw std::invalid_argument("a matrix on " + std::to_string(s) + " qubits must be " + std::to_string(side) +
                                " x " + std::to_string(side) + ", not " + std::to_string(matrix.rows()) + " x " +
                                std::to_string(matrix.cols()));

  // Bit n-1-p of a result index belongs to target[p]; it moves to bit
  // n-1-k of the M (x) I index, where order[k] = p.
  const size_t dim = size_t{1} << n, rest = n - s;
  std::vector<size_t> shift_of_place(n);
  for (size_t k = 0; k < n; ++k) shift_of_place[order[k]] = n - 1 - k;
  // With order 2, 0, 1 the index 1, where only target[2] is set, moves to 4, and the index 4 moves
  // to 2.
  std::vector<size_t> moved(dim, 0);
  for (size_t i = 0; i < dim; ++i)
    for (size_t p = 0; p < n; ++p) moved[i] |= ((i >> (n - 1 - p)) & 1u) << shift_of_place[p];
  const size_t rest_mask = (size_t{1} << rest) - 1;
  Eigen::MatrixXcd result = measured_zero(Eigen::Index(dim), Eigen::Index(dim), [&] {
    return "Matrix::convert: a matrix on " + std::to_string(n) + " qubits";
  });
  // The low bits of a moved index belong to the added qubits and must agree for the identity to be
  // nonzero; the high bits select the element of matrix. Other elements are not written, so result
  // has to start at zero.
  for (size_t j = 0; j < dim; ++j)
    for (size_t i = 0; i < dim; ++i)
      if ((moved[i] & rest_mask) == (moved[j] & rest_mask))
        result(Eigen::Index(i), Eigen::Index(j)) = matrix(Eigen::Index(moved[i] >> rest), Eigen::Index(moved[j] >> rest));
  return result;
}

template <typename Scalar>
Matrix<Scalar> Matrix<Scalar>::convert(const std::vector<size_t>& self, const std::vector<size_t>& target) {
  if (self.empty())
    throw std::runtime_error(
        "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param self shouldn't be "
        "0.\n\t<Problem>: Here, it's 0.\n");
  if (target.empty())
    throw std::runtime_error(
        "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param target shouldn't "
        "be 0.\n\t<Problem>: Here, it's 0.\n");
  // Only the copy is sorted, since the order of target decides the layout of the result. Thus {2,
  // 0, 1} passes, while {0, 2} and {0, 0} are refused.
  std::vector<size_t> sorted = target;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < sorted.size(); ++k)
    if (sorted[k] != k)
      throw std::invalid_argument("Matrix::convert: target " + list_text(target) + " must hold the qubits 0 to " +
                                  std::to_string(target.size() - 1) + " once each");
  // Just the refusals of embed_on_qubits get the prefix; other exceptions, such as a failed
  // allocation, pass through unchanged.
  try {
    return Matrix(embed_on_qubits(m_data, self, target), UNCLASSIFIED);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("Matrix::convert: ") + e.what());
  }
}

// The template's body is in this source file, so a further scalar type needs its own instantiation
// here to link.
template Matrix<Complex> Matrix<Complex>::convert(const std::vector<size_t>&, const std::vector<size_t>&);

}  // namespace Korvo3::RozudavInformation
