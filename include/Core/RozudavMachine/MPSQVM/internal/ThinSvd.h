#pragma once
// The thin singular value decomposition behind every split of the chain.
// Includes Eigen: keep it out of widely used headers.

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils::lapack {
struct Routines;
}  // namespace Utils::lapack

namespace Korvo3::internal {

// The system's LAPACK for the splits, loaded at the first call; nothing
// where it cannot be loaded (known from then on): the splits then run on
// Eigen alone.
const Utils::lapack::Routines* split_lapack();

// The columns of u and v that belong to nonzero singular values are
// orthonormal; those of zero values are orthonormal to them or zero (a split
// keeps only columns of values above its cut).
struct ThinSvd {
  Eigen::MatrixXcd u;  // rows x min(rows, cols)
  Eigen::VectorXd s;   // descending
  Eigen::MatrixXcd v;  // cols x min(rows, cols)
};

// m = u diag(s) v^H. False, leaving `out` unspecified, when the
// decomposition fails or gives a number that is not finite.
bool thin_svd(const Eigen::MatrixXcd& m, ThinSvd& out);

// The same by one-sided Jacobi rotations on the columns of the taller side,
// the road of thin_svd for small blocks: the columns of zero values are
// zero, a value is zero where its column is below the rounding of the
// matrix. False, leaving `out` unspecified, for a matrix that is not finite
// or whose rotations do not settle.
bool one_sided_jacobi(const Eigen::MatrixXcd& m, ThinSvd& out);

}  // namespace Korvo3::internal
