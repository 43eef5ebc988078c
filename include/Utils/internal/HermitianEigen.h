#pragma once
// Eigenvalues, and the eigenvectors a caller picks, of a Hermitian matrix.
// Small sides take Eigen's self-adjoint solver; the others the stages of
// LAPACK's divide-and-conquer solver run one after the other: the reduction
// to a real tridiagonal matrix, the decomposition of that, and the
// reduction's reflections applied to the picked vectors only. A cancellable
// call ends within a step of a stage (HermitianStages.h). The second stage
// runs on real numbers, and the reflections cost a product with the picked
// columns alone: a state or a channel of low rank needs a few. Without
// vectors the second stage is LAPACK's root-free QR (dsterf). The vectors
// are the solver's: a vector of a simple eigenvalue is fixed up to its sign,
// which is that solver's.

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
// Sides up to kEigenHermitianSide go to Eigen's solver, larger ones to the
// stages; the choice depends on the side alone.
HermitianEigen hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure);

// Up to this side Eigen's self-adjoint solver takes about as long as the
// stages (within a fifth), one thread against one, and from 32 on a third
// longer and more (bench/small_decompositions_bench.cpp); it needs no
// OpenBLAS: the states and channels of a few qubits work without it.
inline constexpr Eigen::Index kEigenHermitianSide = 16;

// The two routes, as hermitian_eigen takes them. Eigen's vectors, like the
// stages', have a real first component (both reduce from the first row on);
// its sign, and the phase of a vector of a repeated value, are each
// solver's own.
HermitianEigen staged_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure);
HermitianEigen eigen_hermitian_eigen(const Eigen::MatrixXcd& matrix, const PickVectors& pick, const char* failure);

}  // namespace Utils
