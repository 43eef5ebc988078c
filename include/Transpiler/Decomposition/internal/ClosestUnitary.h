#pragma once
// A caller's matrix is often unitary only to 1e-12 or so (typed digits,
// products of factors), while the decompositions need factors unitary to the
// last bits: their real diagonalisations, eigenvalue orderings and 1e-6
// checks fail on the rounding the input brought along. Such a matrix is
// replaced by its closest unitary, the polar factor, which Newton's iteration
// reaches in two or three steps from that close. With more rows than columns
// the same iteration, U (U^H U)^-1 standing in for U^-H, reaches the closest
// isometry. An exactly unitary matrix (or isometry) comes back unchanged.

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <utility>

#include <Eigen/Core>
#include <Eigen/LU>

namespace Korvo3::synthesis {

// A matrix whose columns' Gram matrix is this close to the identity, entry
// by entry, is its own closest unitary (or isometry) to the last bits.
inline constexpr double kUnitaryToTheLastBits = 1e-14;

// Whether every entry of `m` has modulus at most `bound` (positive), as
// m.cwiseAbs().maxCoeff() <= bound tells. A modulus lies between its parts'
// largest and their sum, and is taken only where those leave the answer
// open (a modulus costs some fifty instructions, a Gram matrix sixteen of
// them); with a NaN the answer is that expression's own.
template <class Matrix>
bool moduli_at_most(const Matrix& m, double bound) {
  bool within = true;
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      const auto z = m(i, j);
      const double x = std::abs(std::real(z)), y = std::abs(std::imag(z));
      if (std::isnan(x) || std::isnan(y)) return m.cwiseAbs().maxCoeff() <= bound;
      if (x + y <= bound * (1 - 1e-15)) continue;
      within = within && !(std::max(x, y) > bound * (1 + 1e-15)) && std::abs(z) <= bound;
    }
  return within;
}

// The Gram matrix of a matrix's columns, bounded as the columns are, so that
// a matrix held in place keeps its Gram matrix in place too.
template <class Matrix>
using GramOf = Eigen::Matrix<typename Matrix::Scalar, Matrix::ColsAtCompileTime, Matrix::ColsAtCompileTime,
                             Eigen::ColMajor, Matrix::MaxColsAtCompileTime, Matrix::MaxColsAtCompileTime>;

template <class Matrix>
GramOf<Matrix> gram_of(const Matrix& given) {
  return given.adjoint() * given;
}

// Whether a 4x4 held at run-time size is unitary to the last bits, told
// from the Gram matrix of the fixed size, a third of the run-time-sized
// product's cost, where that is sure. The two add the same rounded products
// of parts in other orders, so each part of an entry of one lies within
// 2 (8 - 1) u times the sum of those products' moduli of the other's, the
// entry within 2.2e-15 where the columns have norms near one, as they have
// where the fixed-size entries are within 5e-15 of the identity's: the
// run-time-sized ones are then within the bound. Elsewhere the caller asks
// the run-time-sized product.
template <class Matrix>
bool unitary_by_fixed_gram(const Matrix& given) {
  const Eigen::Matrix4cd fixed = given;
  return moduli_at_most(Eigen::Matrix4cd(fixed.adjoint() * fixed - Eigen::Matrix4cd::Identity()),
                        kUnitaryToTheLastBits - 5e-15);
}

// closer_unitary below, for a caller that made gram_of(given) already.
template <class Matrix>
std::optional<Matrix> closer_unitary(const Matrix& given, GramOf<Matrix> gram) {
  using Gram = GramOf<Matrix>;
  const Gram identity = Gram::Identity(given.cols(), given.cols());
  if (moduli_at_most(Gram(gram - identity), kUnitaryToTheLastBits)) return std::nullopt;
  Matrix U = 0.5 * (given + Matrix(given * gram.inverse()));
  for (int step = 1; step < 10; ++step) {
    gram = U.adjoint() * U;
    if (moduli_at_most(Gram(gram - identity), kUnitaryToTheLastBits)) break;
    U = 0.5 * (U + Matrix(U * gram.inverse()));
  }
  return U;
}

// The closest unitary (or isometry) of `given`, nothing where that is
// `given` itself: a caller that holds the matrix need not copy it.
template <class Matrix>
std::optional<Matrix> closer_unitary(const Matrix& given) {
  if constexpr (Matrix::ColsAtCompileTime == Eigen::Dynamic && Matrix::MaxColsAtCompileTime == 4 &&
                Matrix::MaxRowsAtCompileTime == 4) {
    if (given.rows() == 4 && given.cols() == 4 && unitary_by_fixed_gram(given)) return std::nullopt;
  }
  return closer_unitary(given, gram_of(given));
}

template <class Matrix>
Matrix closest_unitary(Matrix U) {
  if (std::optional<Matrix> closer = closer_unitary(U)) return std::move(*closer);
  return U;
}

}  // namespace Korvo3::synthesis
