#pragma once
// Dense matrices whose size grows with the qubits, asked of the process's
// memory account before they are made and written a stretch at a time
// (WrittenInStretches.h): past a memory cgroup's limit the process would be
// killed, not refused.

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

// Who writes every element of a new matrix first: its pages are then left
// to it where pages_left_to_writer allows. A writer on one thread takes
// them only where the stretch writer would have run on one thread too (a
// team faults a fresh buffer's pages in faster).
enum class FirstWriter { none, one_thread, team };

// A matrix and the grant that holds its bytes until its writer has written
// every element (empty where its pages are written already).
template <class Matrix>
struct GrantedMatrix {
  Matrix matrix;
  parallel::MemoryGrant grant;
};

// A rows x cols matrix, its elements unset (the caller writes them). The
// bytes are asked of the memory account first, and the pages written in
// checked stretches, unless `writer` writes them all next and they may be
// left to it (pages_left_to_writer): then the grant comes with the matrix,
// to be let go once the writer is done. Refused (or by the allocator), it
// throws the one text, subject() naming what the matrix holds and for which
// call. The text is built only where the call is refused.
template <class Matrix = Eigen::MatrixXcd, class Subject>
GrantedMatrix<Matrix> measured_for_writer(Eigen::Index rows, Eigen::Index cols, FirstWriter writer,
                                          Subject&& subject) {
  const size_t bytes = matrix_bytes(rows, cols, sizeof(typename Matrix::Scalar));
  parallel::MemoryAnswer answer = ask_memory(bytes);
  if (!answer) throw refused(subject(), byte_size(bytes), more_than_left(*answer.left_short));
  GrantedMatrix<Matrix> made;
  try {
    made.matrix.resize(rows, cols);
  } catch (const std::bad_alloc&) {
    throw refused(subject(), byte_size(bytes), kMoreThanCanBeAllocated);
  }
  if (bytes < kMeasuredAllocation) return made;
  Utils::advise_huge_pages(made.matrix.data(), bytes);
  const int team = parallel::team(parallel::Work::copy, uint64_t(bytes / 16));
  const bool to_writer = writer == FirstWriter::team || (writer == FirstWriter::one_thread && team == 1);
  if (to_writer && pages_left_to_writer(bytes)) {
    made.grant = std::move(answer.grant);
    return made;
  }
  if (const std::optional<size_t> left = write_pages_in_stretches(made.matrix.data(), bytes, answer.grant, team)) {
    made.matrix.resize(0, 0);
    throw refused(subject(), byte_size(bytes), more_than_left(*left));
  }
  return made;
}

// measured_for_writer's matrix, its pages written.
template <class Matrix = Eigen::MatrixXcd, class Subject>
Matrix measured_matrix(Eigen::Index rows, Eigen::Index cols, Subject&& subject) {
  return std::move(measured_for_writer<Matrix>(rows, cols, FirstWriter::none, subject).matrix);
}

// measured_matrix's zeros.
template <class Matrix = Eigen::MatrixXcd, class Subject>
Matrix measured_zero(Eigen::Index rows, Eigen::Index cols, Subject&& subject) {
  Matrix matrix = measured_matrix<Matrix>(rows, cols, subject);
  matrix.setZero();
  return matrix;
}

// `source`'s elements written over those of `target`, a matrix of its type
// and size, as bytes: the same bits, where Eigen's loop, built for the
// baseline instruction set, moves one complex a step.
template <class Matrix>
void copy_elements(Matrix& target, const Matrix& source) {
  static_assert(std::is_trivially_copyable_v<typename Matrix::Scalar>);
  if (source.size() != 0)
    std::memcpy(target.data(), source.data(), size_t(source.size()) * sizeof(typename Matrix::Scalar));
}

// A copy of `source`, made as measured_matrix makes a matrix.
template <class Matrix = Eigen::MatrixXcd, class Source, class Subject>
Matrix measured_copy(const Source& source, Subject&& subject) {
  GrantedMatrix<Matrix> copy = measured_for_writer<Matrix>(source.rows(), source.cols(), FirstWriter::one_thread, subject);
  if constexpr (std::is_same_v<Source, Matrix>)
    copy_elements(copy.matrix, source);
  else
    copy.matrix.noalias() = source;
  return std::move(copy.matrix);
}

}  // namespace Korvo3
