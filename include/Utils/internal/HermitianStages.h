#pragma once
// The three stages of a Hermitian eigen-decomposition as LAPACK runs them
// (the blocked reduction to real tridiagonal form of zhetrd, the
// tridiagonal decomposition of dsterf or dstedc, and the reduction's
// reflections applied to vectors as zunmtr applies them), the first and the
// last cut into the steps of their blocked loops, with a cancellation
// checkpoint before every step. A stage of a side of 4096 runs for seconds;
// a step (a panel of 32 columns, a block of reflections, the tridiagonal
// decomposition whole) for well under a second at a side of 2048, so a
// cancelled call ends about as soon as it is asked to. The steps are
// LAPACK's own routines called in LAPACK's order, each on the team the
// library's rules give it (Lapack.h).

#include <complex>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Utils/internal/BlasOperand.h"

namespace Utils {

// The reduction Q^dagger A Q = T of a Hermitian matrix to a real symmetric
// tridiagonal one. Its arrays are columns (one column each).
struct Tridiagonal {
  // The reflections' essential parts below the subdiagonal, as zhetrd
  // leaves them (lower triangle).
  lapack::Operand<std::complex<double>> reflections;
  // Their coefficients, one less than the side (one, 0, for a side of 1).
  lapack::Operand<std::complex<double>> coefficients;
  lapack::Operand<double> diagonal;
  lapack::Operand<double> sub_diagonal;
};

// Reduces the Hermitian matrix held in the lower triangle of `matrix`
// (taken over), a panel of columns a step.
Tridiagonal reduce_to_tridiagonal(lapack::Operand<std::complex<double>> matrix);

// The eigenvalues (a column), ascending, of the tridiagonal matrix; false
// when the decomposition does not converge.
bool tridiagonal_values(const Tridiagonal& reduced, lapack::Operand<double>& values);

// The eigenvalues (a column), ascending, and the matrix of the eigenvectors
// (by columns) of the tridiagonal matrix; false when the decomposition does
// not converge.
bool tridiagonal_eigen(const Tridiagonal& reduced, lapack::Operand<double>& values, lapack::Operand<double>& vectors);

// Q * columns, in place, a block of reflections a step.
void apply_reduction(const Tridiagonal& reduced, lapack::Operand<std::complex<double>>& columns);

}  // namespace Utils
