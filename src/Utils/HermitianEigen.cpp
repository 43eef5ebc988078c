#include "Utils/internal/HermitianEigen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Core/Cancellation.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/HermitianStages.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

namespace {

// (s + s^dagger) / 2 of s = m scaled by 2^exponent, element for element as
// the two expressions make it one after the other, in blocks of columns: the
// mirrored reads of a block stay in the cache, and a cancellable call ends
// between two blocks (at a side of 8192 the whole expression took seconds).
// One pass and one matrix where the scaled copy took another of each.
lapack::Operand<std::complex<double>> scaled_symmetrised(const Eigen::MatrixXcd& m, int exponent) {
  constexpr Eigen::Index kColumns = 64;
  lapack::Operand<std::complex<double>> out(m.rows(), m.cols());
  for (Eigen::Index j = 0; j < m.cols(); j += kColumns) {
    Korvo3::cancellation::checkpoint();
    const Eigen::Index width = std::min(kColumns, m.cols() - j);
    out.matrix().middleCols(j, width) = (power_of_two_scaling(m.middleCols(j, width), exponent) +
                                         power_of_two_scaling(m.middleRows(j, width), exponent).adjoint()) /
                                        2.0;
  }
  return out;
}

HermitianEigen eigen_here(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish; the values are scaled back exactly.
  // A cancellable call ends between two passes over the whole matrix (a
  // side of 8192 is a gigabyte).
  const int exponent = largest_part_exponent(matrix);
  Korvo3::cancellation::checkpoint();
  Tridiagonal reduced = reduce_to_tridiagonal(scaled_symmetrised(matrix, -exponent));
  lapack::Operand<double> values, tridiagonal_vectors;
  if (!(pick ? tridiagonal_eigen(reduced, values, tridiagonal_vectors) : tridiagonal_values(reduced, values)))
    throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = values.vector().unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  if (!pick) return result;
  result.picked = pick(result.values);
  if (result.picked.empty()) return result;
  lapack::Operand<std::complex<double>> vectors =
      tridiagonal_vectors.matrix()(Eigen::all, result.picked).cast<std::complex<double>>();
  apply_reduction(reduced, vectors);
  result.vectors = Korvo3::measured_copy(vectors.matrix(), [] { return std::string("the picked eigenvectors"); });
  return result;
}

}  // namespace

HermitianEigen staged_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick,
                                      const char* failure) {
  return with_lapack_stack([&] { return eigen_here(matrix, pick, failure); });
}

}  // namespace Utils
