#include "Utils/internal/HermitianStages.h"

#include <algorithm>
#include <complex>
#include <vector>

#include "Core/Cancellation.h"
#include "Utils/internal/Lapack.h"

// The loops below are those of LAPACK's zhetrd (lower triangle) and zunmtr
// (Q from the left, through zunmqr), with a checkpoint at the top of each
// step; everything inside a step is a LAPACK or BLAS call.

namespace Utils {

namespace {

using Eigen::Index;
using Complex = std::complex<double>;
using Korvo3::parallel::DenseWork;
using lapack::LapackTeam;
using lapack::Operand;

// Reflections zunmqr applies in one step at most: a whole multiple of the
// blocks it applies at once (32), so the steps cut the sequence where it cuts
// it itself. At a side of 2048 a step with every column takes some 50 ms.
constexpr int kBlockOfReflections = 32;
constexpr int kReflectionsPerStep = 4 * kBlockOfReflections;

}  // namespace

Tridiagonal reduce_to_tridiagonal(Operand<Complex> matrix) {
  const lapack::Routines& call = lapack::routines();
  const int n = int(matrix.rows()), lda = std::max(1, n);
  Tridiagonal result;
  result.diagonal = Operand<double>(n, 1);
  result.sub_diagonal = Eigen::VectorXd::Zero(std::max(n - 1, 1));
  result.coefficients = Eigen::VectorXcd::Zero(std::max(n - 1, 1));
  double* const d = result.diagonal.data();
  double* const e = result.sub_diagonal.data();
  Complex* const tau = result.coefficients.data();
  // zhetrd's panel width and the side below which it reduces column by column.
  const auto [panel, crossover] = lapack::blocking("ZHETRD", "L", n, -1);
  int i = 0;
  if (crossover < n) {
    Operand<Complex> w(n, panel);
    const Complex minus_one(-1);
    const double one = 1;
    for (; i < n - crossover; i += panel) {
      Korvo3::cancellation::checkpoint();
      const int rows = n - i, rest = rows - panel, ldw = n;
      const LapackTeam team(DenseWork::decomposition(rows, rows));
      call.zlatrd("L", &rows, &panel, &matrix(i, i), &lda, e + i, tau + i, w.data(), &ldw, 1);
      call.zher2k("L", "N", &rest, &panel, &minus_one, &matrix(i + panel, i), &lda, &w(panel, 0), &ldw, &one,
                      &matrix(i + panel, i + panel), &lda, 1, 1);
      for (int j = i; j < i + panel; ++j) {
        matrix(j + 1, j) = e[j];
        d[j] = matrix(j, j).real();
      }
    }
  }
  Korvo3::cancellation::checkpoint();
  const int rows = n - i;
  int info = 0;
  {
    const LapackTeam team(DenseWork::decomposition(rows, rows));
    call.zhetd2("L", &rows, &matrix(i, i), &lda, d + i, e + i, tau + i, &info, 1);
  }
  result.reflections = std::move(matrix);
  return result;
}

bool tridiagonal_values(const Tridiagonal& reduced, Operand<double>& values) {
  const lapack::Routines& call = lapack::routines();
  Korvo3::cancellation::checkpoint();
  const int n = int(reduced.diagonal.size());
  values = reduced.diagonal;
  Operand<double> sub_diagonal = reduced.sub_diagonal;
  int info = 0;
  const LapackTeam team(DenseWork{});  // serial: no products
  call.dsterf(&n, values.data(), sub_diagonal.data(), &info);
  return info == 0;
}

bool tridiagonal_eigen(const Tridiagonal& reduced, Operand<double>& values, Operand<double>& vectors) {
  const lapack::Routines& call = lapack::routines();
  Korvo3::cancellation::checkpoint();
  const int n = int(reduced.diagonal.size()), ldz = std::max(1, n);
  values = reduced.diagonal;
  Operand<double> sub_diagonal = reduced.sub_diagonal;
  vectors = Operand<double>(n, n);
  const LapackTeam team(DenseWork::decomposition(n, n));
  int info = 0, query = -1, iwork_size = 0;
  double work_size = 0;
  call.dstedc("I", &n, values.data(), sub_diagonal.data(), vectors.data(), &ldz, &work_size, &query, &iwork_size,
                  &query, &info, 1);
  if (info != 0) return false;
  const int lwork = int(work_size), liwork = iwork_size;
  // Laid out in columns of the side.
  Operand<double> work = Operand<double>::work(std::max(1, lwork), n);
  Operand<int> iwork = Operand<int>::work(std::max(1, liwork), n);
  call.dstedc("I", &n, values.data(), sub_diagonal.data(), vectors.data(), &ldz, work.data(), &lwork,
                  iwork.data(), &liwork, &info, 1);
  return info == 0;
}

void apply_reduction(const Tridiagonal& reduced, Operand<Complex>& columns) {
  const lapack::Routines& call = lapack::routines();
  // Q = H(0) ... H(n-2), reflection k acting on rows k+1 and below: the
  // last steps' reflections go first.
  const int n = int(reduced.reflections.rows()), length = n - 1, cols = int(columns.cols());
  if (length <= 0 || cols == 0) return;
  const int lda = n, ldc = int(columns.rows());
  Operand<Complex> work;
  // zunmqr applies a short sequence (a block or less) one reflection at a
  // time: a short end joins the step before it, as in the whole sequence.
  int first = (length - 1) / kReflectionsPerStep * kReflectionsPerStep;
  if (first > 0 && length - first <= kBlockOfReflections) first -= kReflectionsPerStep;
  for (int last = first, end = length; last >= 0; end = last, last -= kReflectionsPerStep) {
    Korvo3::cancellation::checkpoint();
    const int k = end - last, rows = length - last;
    const LapackTeam team(DenseWork::product(rows, k, cols));
    const Complex* const a = &reduced.reflections(last + 1, last);
    Complex* const c = &columns(last + 1, 0);
    int info = 0, query = -1;
    Complex work_size;
    call.zunmqr("L", "N", &rows, &cols, &k, a, &lda, reduced.coefficients.data() + last, c, &ldc, &work_size, &query,
                    &info, 1, 1);
    const int lwork = std::max(1, int(work_size.real()));
    // Laid out in columns of the vectors.
    if (work.size() < lwork) work = Operand<Complex>::work(lwork, cols);
    call.zunmqr("L", "N", &rows, &cols, &k, a, &lda, reduced.coefficients.data() + last, c, &ldc, work.data(), &lwork,
                    &info, 1, 1);
  }
}

}  // namespace Utils
