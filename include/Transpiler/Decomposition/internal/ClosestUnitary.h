#pragma once
// A caller's matrix is often unitary only to 1e-12 or so (typed digits,
// products of factors), while the decompositions need factors unitary to the
// last bits: their real diagonalisations, eigenvalue orderings and 1e-6
// checks fail on the rounding the input brought along. Such a matrix is
// replaced by its closest unitary, the polar factor, which Newton's iteration
// reaches in two or three steps from that close. With more rows than columns
// the same iteration, U (U^H U)^-1 standing in for U^-H, reaches the closest
// isometry. An exactly unitary matrix (or isometry) comes back unchanged.

#include <Eigen/Core>
#include <Eigen/LU>

namespace Korvo3::synthesis {

template <class Matrix>
Matrix closest_unitary(Matrix U) {
  using Gram = Eigen::Matrix<typename Matrix::Scalar, Matrix::ColsAtCompileTime, Matrix::ColsAtCompileTime>;
  const Gram identity = Gram::Identity(U.cols(), U.cols());
  for (int step = 0; step < 10; ++step) {
    const Gram gram = U.adjoint() * U;
    const double defect = (gram - identity).cwiseAbs().maxCoeff();
    if (defect <= 1e-14) break;
    U = 0.5 * (U + Matrix(U * gram.inverse()));
  }
  return U;
}

}  // namespace Korvo3::synthesis
