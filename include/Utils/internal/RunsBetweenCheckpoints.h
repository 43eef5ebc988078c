#pragma once
// Long passes over a buffer that a cancellable call (Core/Cancellation.h)
// may end between runs of its elements, each run as tight a loop as the
// whole pass would be. For work on the calling thread that leaves nothing
// half changed where a checkpoint throws: a buffer not yet anyone's, or one
// that is only read.

#include "Core/Cancellation.h"
#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Utils/internal/WrittenInStretches.h"

namespace Korvo3::cancellation {

// pass(first, last) over [0, count), a run of at most `run` at a time, with a
// checkpoint between two runs.
template <class Index, class Pass>
void runs_between_checkpoints(Index count, Index run, Pass&& pass) {
  for (Index first = 0; first < count; first += run) {
    if (first > 0) checkpoint();
    pass(first, count - first < run ? count : first + run);
  }
}

// Zeros over every element of a new matrix, a stretch of its bytes at a
// time as its pages were written (WrittenInStretches.h), with a checkpoint
// between two: a fresh state's zeros take about as long as its pages.
template <class Matrix>
void zero_between_checkpoints(Matrix& matrix) {
  using Scalar = typename Matrix::Scalar;
  using Column = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
  Scalar* const data = matrix.data();
  runs_between_checkpoints(Eigen::Index(matrix.size()), Eigen::Index(kConfirmedStretch / sizeof(Scalar)),
                           [&](Eigen::Index first, Eigen::Index last) {
                             Eigen::Map<Column>(data + first, last - first).setZero();
                           });
}

}  // namespace Korvo3::cancellation
