#include "Utils/internal/HermitianEigen.h"

#include <cmath>
#include <stdexcept>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/HermitianStages.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  const Korvo3::parallel::ProductTeam team;
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish; the values are scaled back exactly.
  const int exponent = largest_part_exponent(matrix);
  const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
  Eigen::MatrixXcd reduced = (scaled + scaled.adjoint()) / 2.0;
  Eigen::VectorXcd coefficients;
  reduce_to_tridiagonal(reduced, coefficients);
  Eigen::VectorXd values = reduced.diagonal().real(), sub_diagonal = reduced.diagonal<-1>().real();
  Eigen::MatrixXd tridiagonal_vectors;
  if (!tridiagonal_eigen(values, sub_diagonal, pick ? &tridiagonal_vectors : nullptr))
    throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = values.unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  if (!pick) return result;
  result.picked = pick(result.values);
  if (result.picked.empty()) return result;
  result.vectors = tridiagonal_vectors(Eigen::all, result.picked).cast<std::complex<double>>();
  apply_reduction(reduced, coefficients, result.vectors);
  return result;
}

}  // namespace Utils
