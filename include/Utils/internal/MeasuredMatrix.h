#pragma once
// Dense matrices whose size grows with the qubits, asked of the process's
// memory account before they are made and written a stretch at a time
// (WrittenInStretches.h): past a memory cgroup's limit the process would be
// killed, not refused.

#include <cstddef>
#include <new>
#include <optional>
#include <string>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/HugePages.h"
#include "Utils/internal/WrittenInStretches.h"

namespace Korvo3 {

// The bytes of rows x cols elements of `scalar_bytes`, SIZE_MAX where they
// pass what a size holds.
inline size_t matrix_bytes(Eigen::Index rows, Eigen::Index cols, size_t scalar_bytes) {
  const size_t r = size_t(rows), c = size_t(cols);
  if (c != 0 && r > SIZE_MAX / scalar_bytes / c) return SIZE_MAX;
  return r * c * scalar_bytes;
}

// A rows x cols matrix, its elements unset (the caller writes them), its
// pages written. The bytes are asked of the memory account first, and the
// pages written in checked stretches; refused (or by the allocator), it
// throws the one text, subject() naming what the matrix holds and for which
// call. The text is built only where the call is refused.
template <class Matrix = Eigen::MatrixXcd, class Subject>
Matrix measured_matrix(Eigen::Index rows, Eigen::Index cols, Subject&& subject) {
  const size_t bytes = matrix_bytes(rows, cols, sizeof(typename Matrix::Scalar));
  parallel::MemoryAnswer answer = ask_memory(bytes);
  if (!answer) throw refused(subject(), byte_size(bytes), more_than_left(*answer.left_short));
  Matrix matrix;
  try {
    matrix.resize(rows, cols);
  } catch (const std::bad_alloc&) {
    throw refused(subject(), byte_size(bytes), kMoreThanCanBeAllocated);
  }
  if (bytes < kMeasuredAllocation) return matrix;
  Utils::advise_huge_pages(matrix.data(), bytes);
  const int team = parallel::team(parallel::Work::copy, uint64_t(bytes / 16));
  if (const std::optional<size_t> left = write_pages_in_stretches(matrix.data(), bytes, answer.grant, team)) {
    matrix.resize(0, 0);
    throw refused(subject(), byte_size(bytes), more_than_left(*left));
  }
  return matrix;
}

// measured_matrix's zeros.
template <class Matrix = Eigen::MatrixXcd, class Subject>
Matrix measured_zero(Eigen::Index rows, Eigen::Index cols, Subject&& subject) {
  Matrix matrix = measured_matrix<Matrix>(rows, cols, subject);
  matrix.setZero();
  return matrix;
}

// A copy of `source`, made as measured_matrix makes a matrix.
template <class Matrix = Eigen::MatrixXcd, class Source, class Subject>
Matrix measured_copy(const Source& source, Subject&& subject) {
  Matrix matrix = measured_matrix<Matrix>(source.rows(), source.cols(), subject);
  matrix.noalias() = source;
  return matrix;
}

}  // namespace Korvo3
