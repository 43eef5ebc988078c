#pragma once
// The three stages of a Hermitian eigen-decomposition as Eigen 3.4 runs them
// (Tridiagonalization, SelfAdjointEigenSolver::computeFromTridiagonal and the
// reduction's matrixQ() applied to vectors), each cut into the steps Eigen's
// own loop takes, with a cancellation checkpoint before every step. A stage
// of a side of 4096 runs for a minute or more; a step for milliseconds, so a
// cancelled call ends about as soon as it is asked to. The steps are Eigen's
// own functions called in Eigen's order: the results equal those of the
// whole stages bit for bit.

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

// Reduces the Hermitian matrix held in the lower triangle of `matrix` to a
// real tridiagonal one by Householder reflections, in place, a column a step:
// `matrix` is left as Tridiagonalization::packedMatrix() (the diagonal and
// the subdiagonal, real, and the reflections' essential parts below), and
// `coefficients` (one less than the side, and 0 for a side of 1) as
// householderCoefficients().
void reduce_to_tridiagonal(Eigen::MatrixXcd& matrix, Eigen::VectorXcd& coefficients);

// Eigenvalues, ascending, into `diagonal`, of the real symmetric tridiagonal
// matrix of `diagonal` and `sub_diagonal` (left in pieces), an implicit QR
// step a step; with `vectors`, the matrix of the eigenvectors, by columns.
// False when the steps do not converge.
bool tridiagonal_eigen(Eigen::VectorXd& diagonal, Eigen::VectorXd& sub_diagonal, Eigen::MatrixXd* vectors);

// Q * columns, in place, where Q is the product of the reflections a
// reduction left in `reduced` and `coefficients`: a block of reflections a
// step (one step for a single column, whose cost is that of one block).
void apply_reduction(const Eigen::MatrixXcd& reduced, const Eigen::VectorXcd& coefficients,
                     Eigen::MatrixXcd& columns);

}  // namespace Utils
