#include "Utils/internal/HermitianEigen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Core/Cancellation.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/HermitianStages.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

namespace {

// (m + m^dagger) / 2, element for element as the whole expression makes it,
// in blocks of columns: the mirrored reads of a block stay in the cache, and
// a cancellable call ends between two blocks (at a side of 8192 the whole
// expression took seconds).
lapack::Operand<std::complex<double>> symmetrised(const Eigen::MatrixXcd& m) {
  constexpr Eigen::Index kColumns = 64;
  lapack::Operand<std::complex<double>> out(m.rows(), m.cols());
  for (Eigen::Index j = 0; j < m.cols(); j += kColumns) {
    Korvo3::cancellation::checkpoint();
    const Eigen::Index width = std::min(kColumns, m.cols() - j);
    out.matrix().middleCols(j, width) = (m.middleCols(j, width) + m.middleRows(j, width).adjoint()) / 2.0;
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
  Tridiagonal reduced;
  {
    const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
    reduced = reduce_to_tridiagonal(symmetrised(scaled));
  }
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
  result.vectors = vectors.matrix();
  return result;
}

}  // namespace

HermitianEigen staged_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick,
                                      const char* failure) {
  return with_lapack_stack([&] { return eigen_here(matrix, pick, failure); });
}

}  // namespace Utils
