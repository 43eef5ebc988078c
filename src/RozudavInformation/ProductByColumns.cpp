#include "ProductByColumns.h"

#include "Utils/internal/Lapack.h"

namespace Korvo3::RozudavInformation {

Eigen::MatrixXcd gram_by_columns(const Eigen::MatrixXcd& a) {
  const int n = int(a.cols()), depth = int(a.rows()), lda = std::max(1, depth);
  const int block = int(columns_per_checkpoint(double(depth) * double(n) / 2));
  Eigen::MatrixXcd result(n, n);
  const Utils::lapack::Routines& call = Utils::lapack::routines();
  const std::complex<double> one(1), zero(0);
  for (int first = 0; first < n; first += block) {
    cancellation::checkpoint();
    const int width = std::min(block, n - first), rows = n - first, ldc = n;
    const Utils::lapack::LapackTeam team(parallel::DenseWork::product(rows, depth, width));
    call.zgemm("C", "N", &rows, &width, &depth, &one, a.data() + Eigen::Index(first) * lda, &lda,
               a.data() + Eigen::Index(first) * lda, &lda, &zero, &result(first, first), &ldc, 1, 1);
  }
  // Writes only above the diagonal, reading only below it: no copy needed.
  result.triangularView<Eigen::StrictlyUpper>() = result.adjoint();
  return result;
}

}  // namespace Korvo3::RozudavInformation
