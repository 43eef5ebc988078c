#pragma once
// A dense product a block of columns at a time, with a cancellation
// checkpoint between the blocks, so that a cancelled call ends inside a long
// product.

#include <algorithm>
#include <complex>

#include <Eigen/Core>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {

// Multiply-adds between two checkpoints (four GFLOP, some 0.06 s of one
// core): a dense product of channel-sized matrices takes seconds. Blocks
// stay at least kLeastColumns wide, where Eigen's kernels keep their speed.
inline constexpr double kProductWorkPerCheckpoint = double(1 << 29);
inline constexpr Eigen::Index kLeastColumns = 32;

// Columns per block where one column of the product costs `work_per_column`.
inline Eigen::Index columns_per_checkpoint(double work_per_column, double work = kProductWorkPerCheckpoint) {
  return std::max(kLeastColumns, Eigen::Index(work / std::max(1.0, work_per_column)));
}

// The blocks of product_by_columns take four times the work: each makes the
// BLAS pack the left factor again, which cost 7% of Kraus::evolve at a side
// of 1024, in two blocks, on one thread. A block still takes a fraction of a
// second.
inline constexpr double kBlockWorkPerCheckpoint = 4 * kProductWorkPerCheckpoint;

// result = a * b, into a result of a.rows() x b.cols() given (whose
// elements may be anything).
template <class Lhs, class Rhs>
void product_by_columns_into(Eigen::MatrixXcd& result, const Lhs& a, const Rhs& b) {
  const Eigen::Index block = columns_per_checkpoint(double(a.rows()) * double(a.cols()), kBlockWorkPerCheckpoint);
  for (Eigen::Index first = 0; first < b.cols(); first += block) {
    cancellation::checkpoint();
    const Eigen::Index width = std::min(block, b.cols() - first);
    parallel::team_product(result.middleCols(first, width), a, b.middleCols(first, width));
  }
}

// a * b
template <class Lhs, class Rhs>
Eigen::MatrixXcd product_by_columns(const Lhs& a, const Rhs& b) {
  Eigen::MatrixXcd result = measured_matrix(a.rows(), b.cols(), [&] {
    return "a product of " + std::to_string(a.rows()) + " x " + std::to_string(b.cols()) + " elements";
  });
  product_by_columns_into(result, a, b);
  return result;
}

// sum = sum + a * b, or 0 + a * b where `onto_zeros` (sum then holds
// anything), in the blocks of product_by_columns: to the bit the sum of sum
// and product_by_columns(a, b), without the product stored whole.
template <class Lhs, class Rhs>
void add_product_by_columns(Eigen::MatrixXcd& sum, const Lhs& a, const Rhs& b, bool onto_zeros) {
  const Eigen::Index block = columns_per_checkpoint(double(a.rows()) * double(a.cols()), kBlockWorkPerCheckpoint);
  for (Eigen::Index first = 0; first < b.cols(); first += block) {
    cancellation::checkpoint();
    const Eigen::Index width = std::min(block, b.cols() - first);
    parallel::team_product_add(sum.middleCols(first, width), a, b.middleCols(first, width), onto_zeros);
  }
}

// a^dagger a: the part on and below the diagonal a block of columns at a
// time (half the multiply-adds of the whole product), the rest its mirror;
// the blocks are products of the system's BLAS (Utils/internal/Lapack.h),
// which reads `a` in place (zgemm reads nothing past it: BlasOperand.h).
Eigen::MatrixXcd gram_by_columns(const Eigen::Ref<const Eigen::MatrixXcd>& a);

}  // namespace Korvo3::RozudavInformation
