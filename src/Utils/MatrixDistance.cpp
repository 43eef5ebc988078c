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

}  // namespace Utils
