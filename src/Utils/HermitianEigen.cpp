#include "Utils/internal/HermitianEigen.h"

#include <cmath>
#include <stdexcept>

#include "Utils/internal/DeepStack.h"
#include "Utils/internal/HermitianStages.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

namespace {

HermitianEigen eigen_here(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish; the values are scaled back exactly.
  const int exponent = largest_part_exponent(matrix);
  Tridiagonal reduced;
  {
    const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
    reduced = reduce_to_tridiagonal((scaled + scaled.adjoint()) / 2.0);
  }
  Eigen::VectorXd values;
  Eigen::MatrixXd tridiagonal_vectors;
  if (!(pick ? tridiagonal_eigen(reduced, values, tridiagonal_vectors) : tridiagonal_values(reduced, values)))
    throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = values.unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  if (!pick) return result;
  result.picked = pick(result.values);
  if (result.picked.empty()) return result;
  result.vectors = tridiagonal_vectors(Eigen::all, result.picked).cast<std::complex<double>>();
  apply_reduction(reduced, result.vectors);
  return result;
}

}  // namespace

HermitianEigen staged_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick,
                                      const char* failure) {
  return with_lapack_stack([&] { return eigen_here(matrix, pick, failure); });
}

}  // namespace Utils
