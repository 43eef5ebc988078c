#pragma once
// A caller's matrix is often unitary only to 1e-12 or so (typed digits,
// products of factors), while the decompositions need factors unitary to the
// last bits: their real diagonalisations, eigenvalue orderings and 1e-6
// checks fail on the rounding the input brought along. Such a matrix is
// replaced by its closest unitary, the polar factor, which Newton's iteration
// reaches in two or three steps from that close. With more rows than columns
// the same iteration, U (U^H U)^-1 standing in for U^-H, reaches the closest
// isometry. An exactly unitary matrix (or isometry) comes back unchanged.

#include <optional>
#include <utility>

#include <Eigen/Core>
#include <Eigen/LU>

namespace Korvo3::synthesis {

// A matrix whose columns' Gram matrix is this close to the identity, entry
// by entry, is its own closest unitary (or isometry) to the last bits.
inline constexpr double kUnitaryToTheLastBits = 1e-14;

// The closest unitary (or isometry) of `given`, nothing where that is
// `given` itself: a caller that holds the matrix need not copy it.
template <class Matrix>
std::optional<Matrix> closer_unitary(const Matrix& given) {
  // Bounded as the columns are, so that a matrix held in place keeps its Gram
  // matrix in place too.
  using Gram = Eigen::Matrix<typename Matrix::Scalar, Matrix::ColsAtCompileTime, Matrix::ColsAtCompileTime,
                             Eigen::ColMajor, Matrix::MaxColsAtCompileTime, Matrix::MaxColsAtCompileTime>;
  const Gram identity = Gram::Identity(given.cols(), given.cols());
  Gram gram = given.adjoint() * given;
  if ((gram - identity).cwiseAbs().maxCoeff() <= kUnitaryToTheLastBits) return std::nullopt;
  Matrix U = 0.5 * (given + Matrix(given * gram.inverse()));
  for (int step = 1; step < 10; ++step) {
    gram = U.adjoint() * U;
    const double defect = (gram - identity).cwiseAbs().maxCoeff();
    if (defect <= kUnitaryToTheLastBits) break;
    U = 0.5 * (U + Matrix(U * gram.inverse()));
  }
  return U;
}

template <class Matrix>
Matrix closest_unitary(Matrix U) {
  if (std::optional<Matrix> closer = closer_unitary(U)) return std::move(*closer);
  return U;
}

}  // namespace Korvo3::synthesis
