#include "Utils/internal/HermitianEigen.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/internal/ParallelLoop.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Utils {

HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, bool with_vectors, const char* failure) {
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish; the values are scaled back exactly.
  const Korvo3::parallel::ProductTeam team;
  const int exponent = largest_part_exponent(matrix);
  const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
  const Eigen::Tridiagonalization<Eigen::MatrixXcd> reduction(((scaled + scaled.adjoint()) / 2.0).eval());
  Korvo3::cancellation::checkpoint();
  const Eigen::VectorXd diagonal = reduction.diagonal(), sub_diagonal = reduction.subDiagonal();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> tridiagonal;
  tridiagonal.computeFromTridiagonal(diagonal, sub_diagonal,
                                     with_vectors ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
  if (tridiagonal.info() != Eigen::Success) throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = tridiagonal.eigenvalues().unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  if (with_vectors) {
    Korvo3::cancellation::checkpoint();
    result.vectors = reduction.matrixQ() * tridiagonal.eigenvectors().cast<std::complex<double>>();
  }
  return result;
}

}  // namespace Utils
