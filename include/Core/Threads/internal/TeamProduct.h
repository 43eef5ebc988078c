#pragma once
// A dense product on the library's team, cut into blocks of columns that the
// team's threads take in turn. Eigen's own parallel product gives each
// thread one equal share: beside other work, the thread on a shared core
// gets half of it and finishes last, so a team of every core lost to a team
// of the free ones, while the free ones alone lose to every core once half
// of them are taken. Blocks taken in turn let the thread on a shared core
// take fewer, and the whole team gains from every core in both cases
// (bench/product_team_bench.cpp).
//
// Each block runs in one thread, and Eigen's one-thread product of a block of
// columns gives, bit for bit, the columns of its one-thread product of the
// whole: the sums over the depth are cut into the same panels. So the result
// is Eigen's one-thread product, whatever the team. Eigen's parallel product
// cuts the depth into other panels, and its result differs from the
// one-thread product in the last bits.

#include <algorithm>
#include <cstdint>

#include <Eigen/Core>

#include "Core/Threads/internal/ParallelLoop.h"

namespace Korvo3::parallel {

// Columns per block at least: narrower blocks pack the left factor again for
// too few columns (a quarter slower at 16 columns, some 4% at 32).
inline constexpr Eigen::Index kLeastBlockColumns = 32;
// Blocks per thread at most; a thread on a shared core then holds up the
// last block by about one block's time.
inline constexpr Eigen::Index kBlocksPerThread = 8;

// Columns per block for a product of `cols` columns on `team` threads: a
// multiple of 8 (Eigen's kernels take columns 4 or 8 at a time, so blocks
// start where its column steps do), the last block also takes what is left.
inline Eigen::Index block_columns(Eigen::Index cols, int team) {
  const Eigen::Index even = cols / (Eigen::Index(team) * kBlocksPerThread);
  return std::max(kLeastBlockColumns, even - even % 8);
}

// dst = a * b. dst must hold a.rows() x b.cols() entries and overlap neither
// factor. A coarse product (kCoarseProductWork) with room for two blocks
// runs in blocks of columns on product_team's team for a dynamic split, and
// returns the one-thread product; other products run as Eigen runs them,
// inside a ProductTeam.
template <class Dst, class Lhs, class Rhs>
void team_product(Dst&& dst, const Lhs& a, const Rhs& b) {
  const Eigen::Index cols = b.cols();
  const DenseWork work = DenseWork::product(double(a.rows()), double(a.cols()), double(cols));
  if (work.largest_product() < kCoarseProductWork || cols < 2 * kLeastBlockColumns) {
    const ProductTeam team(work);
    dst.noalias() = a * b;
    return;
  }
  const int team = product_team(omp_get_max_threads(), work, ProductSplit::dynamic);
  // Inside the team's region Eigen runs each block in its thread; in the
  // calling thread alone, it must not open a region of its own.
  const TeamCap one(1);
  const Eigen::Index width = block_columns(cols, team);
  const uint64_t blocks = uint64_t(cols / width);
  for_range_on(blocks, team, [&](uint64_t first, uint64_t last, int) {
    const Eigen::Index begin = Eigen::Index(first) * width;
    const Eigen::Index end = last == blocks ? cols : Eigen::Index(last) * width;
    dst.middleCols(begin, end - begin).noalias() = a * b.middleCols(begin, end - begin);
  });
}

}  // namespace Korvo3::parallel
