#pragma once
// A caller's matrix is often unitary only to 1e-12 or so (typed digits,
// products of factors), while the decompositions need factors unitary to the
// last bits: their real diagonalisations and 1e-6 checks fail on the rounding
// the input brought along. Such a matrix is replaced by its closest unitary,
// the polar factor, which Newton's iteration reaches in two or three steps
// from that close. An exactly unitary matrix comes back unchanged.

#include <Eigen/Core>
#include <Eigen/LU>

namespace Korvo3::synthesis {

template <class Matrix>
Matrix closest_unitary(Matrix U) {
  const Matrix identity = Matrix::Identity(U.rows(), U.cols());
  for (int step = 0; step < 10; ++step) {
    const double defect = (U.adjoint() * U - identity).cwiseAbs().maxCoeff();
    if (defect <= 1e-14) break;
    U = 0.5 * (U + Matrix(U.adjoint().inverse()));
  }
  return U;
}

}  // namespace Korvo3::synthesis
