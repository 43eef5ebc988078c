#pragma once
// Eigenvalues, and eigenvectors where asked, of a Hermitian matrix, by the
// stages of Eigen's own self-adjoint solver run one after the other: the
// reduction to a real tridiagonal matrix, the decomposition of that, and
// the reduction's reflections applied to its vectors. A cancellable call can
// end between the stages (each runs to its end); and the vectors' rotations
// run on real numbers, the reflections as blocked products, which takes a
// fraction of the time the solver takes on complex vectors.

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

struct HermitianEigen {
  // Ascending.
  Eigen::VectorXd values;
  // Column k belongs to values(k); no columns unless asked for.
  Eigen::MatrixXcd vectors;
};

// The decomposition of the Hermitian part (matrix + matrix^dagger) / 2 of a
// non-empty square matrix of finite elements, computed at the scale of 1.
// Throws std::runtime_error with the caller's `failure` text when the
// tridiagonal decomposition does not converge.
HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, bool with_vectors, const char* failure);

}  // namespace Utils
