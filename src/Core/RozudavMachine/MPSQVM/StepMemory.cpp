#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Utils/MeasuredMember.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Korvo3::internal {
namespace {

constexpr size_t kMax = std::numeric_limits<size_t>::max();

size_t times(size_t a, size_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }
size_t plus(size_t a, size_t b) { return b > kMax - a ? kMax : a + b; }

// What a site holds beside its elements, in entries of 16 bytes: on a chain
// of bond 1 some 390 bytes a site (its list of two matrices, each matrix's
// block aligned to 64 bytes, its Schmidt vector's, its places in the two
// maps), 375 MB for a million sites.
constexpr size_t kSiteEntries = 24;

// The bytes a split holds at once, phase by phase as the code makes and
// frees its buffers (QStateMPS::resplit_pair_here, split_factored,
// decompose_counting, thin_svd): the most any phase holds beside the chain,
// the chain's old sites among what it held before. Worked in doubles, exact
// far past any size that could be allocated.

constexpr double kEntry = 16, kReal = 8, kInteger = 4;

// LAPACK's block size for its work arrays: the reference routines take 32
// from ILAENV; twice that, for a library tuned otherwise.
constexpr double kLapackBlock = 64;

// Heap blocks beside their elements, and the pages a block from mmap rounds
// up to, for the score of buffers a phase holds, with Eigen's and the
// check's vectors; and as much again for the blocks a team of threads
// takes when a decomposition or product runs on several (some 70 KiB on a
// team of two to six, measured, whatever the split's size).
constexpr double kBesideBuffers = 64 * (4096 + 128);

// An Operand of rows x cols scalars (Utils/internal/BlasOperand.h), with its
// slack of a column and a vector load; a work array of `count` in columns
// of `ld`.
double operand(double rows, double cols, double scalar) { return (rows * cols + rows) * scalar + 64; }
double work_array(double count, double ld, double scalar) {
  ld = std::max(ld, 1.0);
  return operand(ld, std::max(1.0, std::ceil(count / ld)), scalar);
}

// Complex matrices of these many entries.
double entries(double count) { return count * kEntry; }

// thin_svd of a rows x cols matrix, beside the matrix: the most it holds on
// any of its roads.
double svd_bytes(double rows, double cols) {
  const double k = std::min(rows, cols), large = std::max(rows, cols);
  // The factors as thin_svd hands them out.
  const double factors = entries((rows + cols) * k) + k * kReal;
  // zgesdd (lapack_svd): the matrix's copy, u, vt, s and the real and
  // integer work, then either its complex work (the workspace query's
  // answer: at most k^2 + 2 k + (rows + cols) blocks, on every path of the
  // driver) or the factors copied out while the operands live.
  const double operands = operand(rows, cols, kEntry) + operand(rows, k, kEntry) + operand(k, cols, kEntry) +
                          operand(k, 1, kReal) +
                          work_array(std::max(5 * k * k + 5 * k, 2 * large * k + 2 * k * k + k), k, kReal) +
                          work_array(8 * k, k, kInteger);
  const double lapack =
      operands + std::max(work_array(k * k + 2 * k + (rows + cols) * kLapackBlock, k, kEntry), factors);
  // Eigen's JacobiSVD with its column-pivoting QR, after LAPACK's answer
  // failed its check, beside the factors that answer left: its factors and
  // square work, and where the matrix is not square its scaled copy, the
  // QR and, wide, the adjoint the QR is of.
  const double jacobi = factors + factors + entries(k * k) +
                        (rows == cols ? 0.0 : entries(rows * cols) * (rows < cols ? 3 : 2));
  // Eigen's BDCSVD, where LAPACK is missing: the matrix's copy and its
  // bidiagonal form's, the real work of the divide and conquer (some six
  // squares of k + 1), the factors and their copies out.
  const double bdc = entries(2 * rows * cols) + 6 * (k + 1) * (k + 1) * kReal + factors + factors;
  return std::max({lapack, jacobi, bdc});
}

// The two-site block formed whole (dl | m | dr): the sites' copies, the
// block's four matrices, apply_matrix's four new ones beside them (or
// normalise's one), then the block beside its side-by-side form while it is
// decomposed, and the new sites made beside the factors.
double block_split_bytes(double dl, double m, double dr) {
  const double rows = 2 * dl, cols = 2 * dr, k = std::min(rows, cols);
  const double sites = entries(2 * m * (dl + dr));
  const double blocks = entries(rows * cols);
  const double factors = entries((rows + cols) * k) + k * kReal;
  // v's adjoint, the left site and the right one.
  const double new_sites = entries(k * cols + rows * k + k * cols);
  return kBesideBuffers + sites + std::max({2 * blocks, blocks * 2 + svd_bytes(rows, cols), blocks * 2 + factors + new_sites});
}

// The road that keeps the block as a product (split_factored), where it can
// be taken: the factors x and y of `inner` columns (the gate's rank, at most
// 4, times m, and at most three quarters of the smaller side), their QRs'
// copies and work, the triangles and their product, its decomposition, Q
// applied to each factor's kept columns, and the new sites.
double factored_split_bytes(double dl, double m, double dr) {
  const double rows = 2 * dl, cols = 2 * dr, side = std::min(rows, cols);
  if (side < 32 || 4 * m > 3 * side) return 0;
  const double inner = std::min(4 * m, std::floor(3 * side / 4)), kept = inner;
  const double sites = entries(2 * m * (dl + dr));
  const double x_y = entries((rows + cols) * inner);
  const double qr = operand(rows, inner, kEntry) + operand(cols, inner, kEntry) + 2 * operand(inner, 1, kEntry);
  const double qr_work = work_array(inner * kLapackBlock, inner, kEntry);
  const double triangles = entries(3 * inner * inner);
  const double core_factors = entries(2 * inner * inner) + inner * kReal;
  // zunmqr's work: a block of columns per kept column and its triangular
  // factors' 65 x 64.
  const double q_work = work_array(kept * kLapackBlock + 65 * 64, kept, kEntry);
  // Q times the kept columns of one side (their copy, the operand, its work
  // or the matrix copied out), the other side's result held.
  const auto q_times = [&](double side_rows) {
    return entries(inner * kept) + operand(side_rows, kept, kEntry) + std::max(q_work, entries(side_rows * kept));
  };
  const double u_v = entries((rows + cols) * kept);
  const double new_sites = entries(kept * cols + rows * kept + kept * cols);
  const double before_core = sites + x_y + qr;
  const double with_core = before_core + triangles;
  return kBesideBuffers + std::max({sites + x_y + operand(rows, inner, kEntry) + operand(inner, 1, kEntry) + qr_work,
                                    before_core + qr_work, with_core + svd_bytes(inner, inner),
                                    with_core + core_factors + q_times(rows),
                                    with_core + core_factors + entries(rows * kept) + q_times(cols),
                                    with_core + core_factors + u_v + new_sites});
}

}  // namespace

// Splits of bonds up to 32, the most common of all, hold at most 58051
// entries (0.9 MiB) by the phases above, far under the 4 MiB from which the
// account is asked: they take this bound without working it out, which
// would cost a split of a few entries some 2%.
constexpr size_t kSmallBond = 32, kSmallSplitEntries = 65536;
static_assert(kSmallSplitEntries * 16 < kMeasuredAllocation);

size_t split_entries(size_t dl, size_t m, size_t dr) {
  if (std::max({dl, m, dr}) <= kSmallBond) return kSmallSplitEntries;
  const double bytes = std::max(block_split_bytes(double(dl), double(m), double(dr)),
                                factored_split_bytes(double(dl), double(m), double(dr)));
  return bytes >= double(kMax) ? kMax : size_t(std::ceil(bytes / kEntry));
}

size_t block_entries(size_t count, size_t rows, size_t cols, size_t copies) {
  return times(times(count, copies), times(rows, cols));
}

size_t sites_entries(size_t sites, size_t elements) { return times(sites, plus(elements, kSiteEntries)); }

size_t entry_bytes(size_t entries) { return times(entries, 16); }

}  // namespace Korvo3::internal
