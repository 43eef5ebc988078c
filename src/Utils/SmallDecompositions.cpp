// Hermitian and singular value decompositions of small matrices by Eigen's
// own solvers, and the choice between them and LAPACK's stages. At these
// sides Eigen is as fast (bench/small_decompositions_bench.cpp), and the
// system's OpenBLAS is not needed: a program whose matrices are small runs
// where that library is missing.

#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/Lapack.h"
#include "Utils/internal/PowerOfTwoScale.h"
#include "Utils/internal/SvdStages.h"

namespace Utils {

namespace {

Eigen::VectorXd scaled_back(const Eigen::VectorXd& values, int exponent) {
  return values.unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
}

}  // namespace

HermitianEigen eigen_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  // At the scale of 1, as the stages, so that squares neither overflow nor
  // vanish; the values are scaled back exactly.
  const int exponent = largest_part_exponent(matrix);
  const Eigen::MatrixXcd scaled = scaled_by_power_of_two(matrix, -exponent);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver((scaled + scaled.adjoint()) / 2.0,
                                                               pick ? Eigen::ComputeEigenvectors
                                                                    : Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) throw std::runtime_error(failure);
  HermitianEigen result;
  result.values = scaled_back(solver.eigenvalues(), exponent);
  if (!pick) return result;
  result.picked = pick(result.values);
  if (!result.picked.empty()) result.vectors = solver.eigenvectors()(Eigen::all, result.picked);
  return result;
}

SingularValueDecomposition eigen_singular_value_decomposition(const Eigen::MatrixXcd& matrix, const char* failure) {
  const int exponent = largest_part_exponent(matrix);
  const Eigen::BDCSVD<Eigen::MatrixXcd> svd(scaled_by_power_of_two(matrix, -exponent),
                                            Eigen::ComputeFullU | Eigen::ComputeFullV);
  if (svd.info() != Eigen::Success || !svd.singularValues().allFinite()) throw std::runtime_error(failure);
  SingularValueDecomposition result;
  result.values = scaled_back(svd.singularValues(), exponent);
  result.left = svd.matrixU();
  result.right = svd.matrixV();
  return result;
}

std::string lapack::missing_library_hint() {
  return "Hermitian decompositions of sides above " + std::to_string(kEigenHermitianSide) +
         " and singular value decompositions of sides above " + std::to_string(kEigenSvdSide) +
         " need OpenBLAS's OpenMP build: install Debian's package libopenblas0-openmp";
}

HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure) {
  return matrix.rows() <= kEigenHermitianSide ? eigen_hermitian_eigen(matrix, pick, failure)
                                              : staged_hermitian_eigen(matrix, pick, failure);
}

SingularValueDecomposition singular_value_decomposition(const Eigen::MatrixXcd& matrix, const char* failure) {
  return matrix.rows() <= kEigenSvdSide ? eigen_singular_value_decomposition(matrix, failure)
                                        : staged_singular_value_decomposition(matrix, failure);
}

}  // namespace Utils
