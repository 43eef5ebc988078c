#pragma once
// The singular value decomposition of a square complex matrix as LAPACK's
// divide-and-conquer driver runs it for a square matrix: the blocked
// reduction to real upper bidiagonal form of zgebrd, the bidiagonal
// decomposition of dbdsdc, and the reduction's reflections applied to the
// real vectors as zunmbr applies them. The first stage is cut into the
// panels of its blocked loop and the last into blocks of columns (of rows,
// for the right vectors, which LAPACK turns back from the right), with a
// cancellation checkpoint before every step, so that a cancelled call ends
// within a second or so at a side of 2048 (HermitianStages.h does the same
// for Hermitian matrices). Every step is LAPACK's own routine called in
// LAPACK's order, on the team the library's rules give it (Lapack.h).

#include <complex>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Utils/internal/BlasOperand.h"

namespace Utils {

// The reduction Q^dagger A P = B of a square matrix to a real upper
// bidiagonal one.
// Its arrays are columns (one column each).
struct Bidiagonal {
  // Q's reflections below the diagonal, P's right of the superdiagonal, as
  // zgebrd leaves them.
  lapack::Operand<std::complex<double>> reflections;
  lapack::Operand<std::complex<double>> left_coefficients;
  lapack::Operand<std::complex<double>> right_coefficients;
  lapack::Operand<double> diagonal;
  // One less than the side (one, 0, for a side of 1).
  lapack::Operand<double> super_diagonal;
};

// Reduces the square `matrix` (taken over), a panel of columns a step.
Bidiagonal reduce_to_bidiagonal(lapack::Operand<std::complex<double>> matrix);

// B = U diag(values) V^T: the singular values (a column), descending, and
// the real singular vectors, U's by columns and V's by rows (`right_rows`
// holds V^T); false when the decomposition does not converge.
bool bidiagonal_svd(const Bidiagonal& reduced, lapack::Operand<double>& values, lapack::Operand<double>& left,
                    lapack::Operand<double>& right_rows);

// Q * columns, in place, a block of columns a step.
void apply_left_reduction(const Bidiagonal& reduced, lapack::Operand<std::complex<double>>& columns);

// rows * P^dagger, in place, a block of rows a step.
void apply_right_reduction(const Bidiagonal& reduced, lapack::Operand<std::complex<double>>& rows);

struct SingularValueDecomposition {
  // Descending.
  Eigen::VectorXd values;
  // A = U diag(values) V^dagger, U and V unitary.
  Eigen::MatrixXcd left;
  Eigen::MatrixXcd right;
};

// The decomposition of a non-empty square matrix of finite elements,
// computed at the scale of 1 (by a power of two, so the values are scaled
// back exactly). Throws std::runtime_error with the caller's `failure` text
// when the bidiagonal decomposition does not converge. Sides up to
// kEigenSvdSide go to Eigen's divide-and-conquer solver, larger ones to the
// three stages; the choice depends on the side alone.
SingularValueDecomposition singular_value_decomposition(const Eigen::MatrixXcd& matrix, const char* failure);

// Up to this side Eigen's BDCSVD takes about as long as the stages (within
// a third), one thread against one, and from 8 on three or four times as
// long (bench/small_decompositions_bench.cpp); it needs no OpenBLAS.
inline constexpr Eigen::Index kEigenSvdSide = 4;

// The two routes, as singular_value_decomposition takes them. The singular
// vectors of a value are each solver's own, up to a phase shared by a left
// vector and its right one.
SingularValueDecomposition staged_singular_value_decomposition(const Eigen::MatrixXcd& matrix, const char* failure);
SingularValueDecomposition eigen_singular_value_decomposition(const Eigen::MatrixXcd& matrix, const char* failure);

}  // namespace Utils
