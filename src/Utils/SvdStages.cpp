#include "Utils/internal/SvdStages.h"
#include "Utils/internal/MeasuredMatrix.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "Core/Cancellation.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/Lapack.h"
#include "Utils/internal/PowerOfTwoScale.h"

// The loops below are those of LAPACK's zgebrd (a square matrix, so upper
// bidiagonal) and of zgesdd's path for a square matrix, with a checkpoint at
// the top of each step; everything inside a step is a LAPACK or BLAS call.

namespace Utils {

namespace {

using Eigen::Index;
using Complex = std::complex<double>;
using Korvo3::parallel::DenseWork;
using lapack::LapackTeam;
using lapack::Operand;

// The vectors turned back in one step: about as much work as a block of 128
// reflections turning back 2048 vectors in the Hermitian stages (some
// 2048 x 2048 x 128 multiply-adds), in whole blocks of 32 columns, the
// reflections' own block.
constexpr double kStepWork = 2048.0 * 2048.0 * 128.0;
constexpr int kColumnBlock = 32;

int vectors_per_step(int n) {
  const double fitting = std::floor(kStepWork / (double(n) * double(n)) / kColumnBlock) * kColumnBlock;
  return int(std::min(double(1 << 30), std::max(double(kColumnBlock), fitting)));
}

// zunmbr on vectors of `reduced`'s side: Q from the left on columns,
// or P^dagger from the right on rows.
void turn_back(const Bidiagonal& reduced, char vect, Operand<Complex>& vectors) {
  const lapack::Routines& call = lapack::routines();
  const int n = int(reduced.reflections.rows()), lda = std::max(1, n), ldc = std::max(1, int(vectors.rows()));
  const bool left = vect == 'Q';
  const char side = left ? 'L' : 'R', trans = left ? 'N' : 'C';
  const Complex* const tau = left ? reduced.left_coefficients.data() : reduced.right_coefficients.data();
  const int count = int(left ? vectors.cols() : vectors.rows());
  const int per_step = vectors_per_step(n);
  Operand<Complex> work;
  for (int first = 0; first < count; first += per_step) {
    Korvo3::cancellation::checkpoint();
    const int block = std::min(per_step, count - first);
    const int m = left ? n : block, cols = left ? block : n;
    Complex* const c = left ? &vectors(0, first) : &vectors(first, 0);
    const LapackTeam team(DenseWork::product(n, n, block));
    int info = 0, query = -1;
    Complex work_size;
    call.zunmbr(&vect, &side, &trans, &m, &cols, &n, reduced.reflections.data(), &lda, tau, c, &ldc, &work_size,
                &query, &info, 1, 1, 1);
    const int lwork = std::max(1, int(work_size.real()));
    // Laid out in columns of the block's vectors.
    if (work.size() < lwork) work = Operand<Complex>::work(lwork, block);
    call.zunmbr(&vect, &side, &trans, &m, &cols, &n, reduced.reflections.data(), &lda, tau, c, &ldc, work.data(),
                &lwork, &info, 1, 1, 1);
  }
}

}  // namespace

Bidiagonal reduce_to_bidiagonal(Operand<Complex> matrix) {
  const lapack::Routines& call = lapack::routines();
  const int n = int(matrix.rows()), lda = std::max(1, n);
  Bidiagonal result;
  result.diagonal = Operand<double>(n, 1);
  result.super_diagonal = Eigen::VectorXd::Zero(std::max(n - 1, 1));
  result.left_coefficients = Eigen::VectorXcd::Zero(n);
  result.right_coefficients = Eigen::VectorXcd::Zero(n);
  double* const d = result.diagonal.data();
  double* const e = result.super_diagonal.data();
  Complex* const tauq = result.left_coefficients.data();
  Complex* const taup = result.right_coefficients.data();
  // zgebrd's panel width and the side below which it reduces column by column.
  const auto [panel, crossover] = lapack::blocking("ZGEBRD", " ", n, n);
  int i = 0;
  if (crossover < n) {
    // zlabrd's X and Y, of the whole side as zgebrd lays them out.
    Operand<Complex> x(n, panel), y(n, panel);
    const Complex minus_one(-1), one(1);
    for (; i < n - crossover; i += panel) {
      Korvo3::cancellation::checkpoint();
      const int rows = n - i, rest = rows - panel, ldx = n;
      const LapackTeam team(DenseWork::decomposition(rows, rows));
      call.zlabrd(&rows, &rows, &panel, &matrix(i, i), &lda, d + i, e + i, tauq + i, taup + i, x.data(), &ldx,
                  y.data(), &ldx);
      call.zgemm("N", "C", &rest, &rest, &panel, &minus_one, &matrix(i + panel, i), &lda, &y(panel, 0), &ldx, &one,
                 &matrix(i + panel, i + panel), &lda, 1, 1);
      call.zgemm("N", "N", &rest, &rest, &panel, &minus_one, &x(panel, 0), &ldx, &matrix(i, i + panel), &lda, &one,
                 &matrix(i + panel, i + panel), &lda, 1, 1);
      for (int j = i; j < i + panel; ++j) {
        matrix(j, j) = d[j];
        matrix(j, j + 1) = e[j];
      }
    }
  }
  Korvo3::cancellation::checkpoint();
  const int rows = n - i;
  int info = 0;
  {
    Operand<Complex> work(std::max(1, rows), 1);
    const LapackTeam team(DenseWork::decomposition(rows, rows));
    call.zgebd2(&rows, &rows, &matrix(i, i), &lda, d + i, e + i, tauq + i, taup + i, work.data(), &info);
  }
  result.reflections = std::move(matrix);
  return result;
}

bool bidiagonal_svd(const Bidiagonal& reduced, Operand<double>& values, Operand<double>& left,
                    Operand<double>& right_rows) {
  const lapack::Routines& call = lapack::routines();
  Korvo3::cancellation::checkpoint();
  const int n = int(reduced.diagonal.size()), ld = std::max(1, n);
  values = reduced.diagonal;
  Operand<double> super_diagonal = reduced.super_diagonal;
  left = Operand<double>(n, n);
  right_rows = Operand<double>(n, n);
  // dbdsdc's workspace for all the vectors, laid out in columns of the side.
  Operand<double> work = Operand<double>::work(3 * n * n + 4 * n + 1, n);
  Operand<int> iwork = Operand<int>::work(8 * n + 1, n);
  double q = 0;
  int iq = 0, info = 0;
  const LapackTeam team(DenseWork::decomposition(n, n));
  call.dbdsdc("U", "I", &n, values.data(), super_diagonal.data(), left.data(), &ld, right_rows.data(), &ld, &q, &iq,
              work.data(), iwork.data(), &info, 1, 1);
  return info == 0;
}

void apply_left_reduction(const Bidiagonal& reduced, Operand<Complex>& columns) {
  turn_back(reduced, 'Q', columns);
}

void apply_right_reduction(const Bidiagonal& reduced, Operand<Complex>& rows) { turn_back(reduced, 'P', rows); }

namespace {

SingularValueDecomposition decomposition_here(const Eigen::MatrixXcd& matrix, const char* failure) {
  // Scaled by a power of two so that the reduction's sums of squares
  // neither overflow nor vanish.
  const int exponent = largest_part_exponent(matrix);
  const Bidiagonal reduced = reduce_to_bidiagonal(power_of_two_scaling(matrix, -exponent));
  Operand<double> values, left, right_rows;
  if (!bidiagonal_svd(reduced, values, left, right_rows)) throw std::runtime_error(failure);
  SingularValueDecomposition result;
  result.values = values.vector().unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
  Operand<Complex> columns = left.matrix().cast<Complex>();
  apply_left_reduction(reduced, columns);
  result.left = Korvo3::measured_copy(columns.matrix(), [] { return std::string("the left singular vectors"); });
  Operand<Complex> rows = right_rows.matrix().cast<Complex>();
  apply_right_reduction(reduced, rows);
  result.right =
      Korvo3::measured_copy(rows.matrix().adjoint(), [] { return std::string("the right singular vectors"); });
  return result;
}

}  // namespace

SingularValueDecomposition staged_singular_value_decomposition(const Eigen::MatrixXcd& matrix,
                                                               const char* failure) {
  return with_lapack_stack([&] { return decomposition_here(matrix, failure); });
}

}  // namespace Utils
