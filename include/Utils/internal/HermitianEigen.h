#pragma once
// Eigenvalues, and the eigenvectors a caller picks, of a Hermitian matrix, by
// the stages of LAPACK's divide-and-conquer solver run one after the other:
// the reduction to a real tridiagonal matrix, the decomposition of that, and
// the reduction's reflections applied to the picked vectors only. A
// cancellable call ends within a step of a stage (HermitianStages.h). The
// second stage runs on real numbers, and the reflections cost a product with
// the picked columns alone: a state or a channel of low rank needs a few.
// Without vectors the second stage is LAPACK's root-free QR (dsterf). The
// vectors are those of LAPACK's solver: a vector of a simple eigenvalue is
// fixed up to its sign, which is that solver's.

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Utils {

struct HermitianEigen {
  // Ascending.
  Eigen::VectorXd values;
  // Indices into `values`, as the caller picked them.
  std::vector<Eigen::Index> picked;
  // Column j belongs to values(picked[j]).
  Eigen::MatrixXcd vectors;
};

// Given the eigenvalues, the indices of those whose vectors are wanted.
using PickVectors = std::function<std::vector<Eigen::Index>(const Eigen::VectorXd& values)>;

// The decomposition of the Hermitian part (matrix + matrix^dagger) / 2 of a
// non-empty square matrix of finite elements, computed at the scale of 1.
// Without `pick`, no vectors. Throws std::runtime_error with the caller's
// `failure` text when the tridiagonal decomposition does not converge.
HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure);

}  // namespace Utils
