#include "ProductByColumns.h"

#include "Utils/internal/DeepStack.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/Lapack.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {

namespace {

// A coarse block is cut into pieces of rows for the team's threads to take
// in turn, each piece one call of the BLAS in its thread (the library's
// OpenBLAS runs in the calling thread inside a region): beside other work a
// thread on a shared core takes fewer, where the BLAS's own threads would
// each take an equal share and wait for the slowest. Each piece packs the
// block's columns again, so pieces keep some rows; the sums over the depth
// are cut by the depth alone, so the pieces give the whole call's result
// bit for bit.
constexpr int kPiecesPerThread = 8;
constexpr int kLeastPieceRows = 64;

// The work of the Gram matrix of a square matrix of the side up to which the
// Hermitian decompositions take Eigen's solver.
constexpr double kEigenGramWork = double(Utils::kEigenHermitianSide) * Utils::kEigenHermitianSide *
                                  Utils::kEigenHermitianSide;

Eigen::MatrixXcd gram_here(const Eigen::Ref<const Eigen::MatrixXcd>& a) {
  const int n = int(a.cols()), depth = int(a.rows()), lda = int(std::max<Eigen::Index>(1, a.outerStride()));
  const int block = int(columns_per_checkpoint(double(depth) * double(n) / 2));
  Eigen::MatrixXcd result = measured_matrix(n, n, [&] {
    return "a Gram matrix of " + std::to_string(n) + " x " + std::to_string(n) + " elements";
  });
  const Utils::lapack::Routines& call = Utils::lapack::routines();
  const std::complex<double> one(1), zero(0);
  for (int first = 0; first < n; first += block) {
    cancellation::checkpoint();
    const int width = std::min(block, n - first), rows = n - first, ldc = n;
    const std::complex<double>* const columns = a.data() + Eigen::Index(first) * lda;
    // Rows [row, row + height) of the block: result(first + row.., first..)
    // from the columns first + row.. and first.. of a.
    const auto product = [&](int row, int height) {
      call.zgemm("C", "N", &height, &width, &depth, &one, columns + Eigen::Index(row) * lda, &lda, columns, &lda,
                 &zero, &result(first + row, first), &ldc, 1, 1);
    };
    const parallel::DenseWork work = parallel::DenseWork::product(rows, depth, width);
    const int team = work.largest_product() < parallel::kCoarseProductWork
                         ? 1
                         : parallel::product_team(omp_get_max_threads(), work, parallel::ProductSplit::dynamic);
    const int pieces = std::min(team * kPiecesPerThread, rows / kLeastPieceRows);
    // Opened in either case: a fork waits until the calls are done.
    // The pieces are those of `team`, run on the threads OpenBLAS has
    // buffers for: the same calls.
    const Utils::lapack::LapackTeam blas(work, team <= 1 || pieces < 2 ? 1 : team);
    if (team <= 1 || pieces < 2) {
      product(0, rows);
      continue;
    }
    const auto row_of = [&](uint64_t piece) { return int(parallel::piece_start(rows, pieces, Eigen::Index(piece))); };
    parallel::for_range_on(uint64_t(pieces), blas.callers(), [&](uint64_t first_piece, uint64_t last_piece, int) {
      for (uint64_t piece = first_piece; piece < last_piece; ++piece)
        product(row_of(piece), row_of(piece + 1) - row_of(piece));
    });
  }
  // Writes only above the diagonal, reading only below it: no copy needed.
  result.triangularView<Eigen::StrictlyUpper>() = result.adjoint();
  return result;
}

}  // namespace

Eigen::MatrixXcd gram_by_columns(const Eigen::Ref<const Eigen::MatrixXcd>& a) {
  // Products of the small decompositions' sides take Eigen's product, as
  // fast there, and need no OpenBLAS.
  if (double(a.cols()) * double(a.cols()) * double(a.rows()) <= kEigenGramWork) return a.adjoint() * a;
  return Utils::with_lapack_stack([&] { return gram_here(a); });
}

}  // namespace Korvo3::RozudavInformation
