#include "Utils/MatrixDistance.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Core>

namespace Utils {

double matrix_distance_squared(const Korvo3::ComplexDenseMatrix& A, const Korvo3::ComplexDenseMatrix& B) {
  if (A.rows() != B.rows() || A.cols() != B.cols())
    throw std::invalid_argument("Matrices A and B must have the same dimensions.");
  const std::complex<double> overlap = A.cwiseProduct(B.conjugate()).sum();
  return std::abs(1.0 - std::abs(overlap) / static_cast<double>(A.rows()));
}

namespace {

// One body for both sizes, so a run's 2x2 product is judged as the same
// matrix held at run time would be, without a heap copy.
template <class Matrix>
bool identity_up_to_phase(const Matrix& U, double tolerance) {
  if (U.rows() != U.cols()) return false;
  const std::complex<double> trace = U.trace();
  const double size = std::abs(trace);
  if (size == 0.0) return false;
  const std::complex<double> unphase = std::conj(trace) / size;
  double squared = 0.0;
  for (Eigen::Index j = 0; j < U.cols(); ++j)
    for (Eigen::Index i = 0; i < U.rows(); ++i) squared += std::norm(U(i, j) * unphase - (i == j ? 1.0 : 0.0));
  return squared <= tolerance * tolerance;
}

}  // namespace

bool is_identity_up_to_phase(const Korvo3::ComplexDenseMatrix& U, double tolerance) {
  return identity_up_to_phase(U, tolerance);
}

bool is_identity_up_to_phase(const Eigen::Matrix<std::complex<double>, 2, 2, 0, 2, 2>& U, double tolerance) {
  return identity_up_to_phase(U, tolerance);
}

}  // namespace Utils
