#include "Utils/internal/HermitianEigen.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  const Korvo3::parallel::ProductTeam team;
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish; the values are scaled back exactly.
  const int exponent = largest_part_exponent(matrix);
  const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
  const Eigen::Tridiagonalization<Eigen::MatrixXcd> reduction(((scaled + scaled.adjoint()) / 2.0).eval());
  Korvo3::cancellation::checkpoint();
  const Eigen::VectorXd diagonal = reduction.diagonal(), sub_diagonal = reduction.subDiagonal();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> tridiagonal;
  tridiagonal.computeFromTridiagonal(diagonal, sub_diagonal,
                                     pick ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
  if (tridiagonal.info() != Eigen::Success) throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = tridiagonal.eigenvalues().unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  if (!pick) return result;
  result.picked = pick(result.values);
  if (result.picked.empty()) return result;
  Korvo3::cancellation::checkpoint();
  const Eigen::MatrixXd columns = tridiagonal.eigenvectors()(Eigen::all, result.picked);
  result.vectors = reduction.matrixQ() * columns.cast<std::complex<double>>();
  return result;
}

}  // namespace Utils
