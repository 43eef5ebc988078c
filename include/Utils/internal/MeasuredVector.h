#pragma once
// Vectors whose size grows with the qubits, made as measured matrices are
// (MeasuredMatrix.h): asked of the memory account first and their pages
// written in checked stretches. A buffer asked once and then written whole
// is seen by the other processes under the same memory cgroup only as it is
// written, so processes that asked at once would each be granted the same
// room and together pass the limit, which kills them.

#include <cstddef>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/HugePages.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/WrittenInStretches.h"

namespace Korvo3 {

// An empty vector with room for `count` elements, and the grant that holds
// their bytes until they are written (empty where the pages are written
// already): as measured_for_writer makes a matrix, the first writer of every
// element being one thread.
template <class T>
struct GrantedVector {
  std::vector<T> vector;
  parallel::MemoryGrant grant;
};

template <class T, class Subject>
GrantedVector<T> measured_capacity(size_t count, const Subject& subject) {
  GrantedVector<T> made;
  if (count > made.vector.max_size())
    throw refused(text_of(subject), "more than 2^63 bytes", kMoreThanCanBeAllocated);
  const size_t bytes = count * sizeof(T);
  parallel::MemoryAnswer answer = ask_memory(bytes);
  if (!answer) throw refused(text_of(subject), byte_size(bytes), more_than_left(*answer.left_short));
  try {
    made.vector.reserve(count);
  } catch (const std::bad_alloc&) {
    throw refused(text_of(subject), byte_size(bytes), kMoreThanCanBeAllocated);
  }
  if (bytes < kMeasuredAllocation) return made;
  Utils::advise_huge_pages(made.vector.data(), bytes);
  const int team = parallel::team(parallel::Work::copy, uint64_t(bytes / 16));
  if (team == 1 && pages_left_to_writer(bytes)) {
    made.grant = std::move(answer.grant);
    return made;
  }
  if (const std::optional<size_t> left = write_pages_in_stretches(made.vector.data(), bytes, answer.grant, team)) {
    std::vector<T>().swap(made.vector);
    throw refused(text_of(subject), byte_size(bytes), more_than_left(*left));
  }
  return made;
}

// `count` value-initialised elements (subject: what they hold, with its
// caller; a text, or a callable that builds it only for a refusal).
template <class T, class Subject>
std::vector<T> measured_vector(size_t count, const Subject& subject) {
  GrantedVector<T> made = measured_capacity<T>(count, subject);
  made.vector.resize(count);
  return std::move(made.vector);
}

// A copy of `source`.
template <class T, class Subject>
std::vector<T> measured_vector_copy(const std::vector<T>& source, const Subject& subject) {
  GrantedVector<T> made = measured_capacity<T>(source.size(), subject);
  made.vector.assign(source.begin(), source.end());
  return std::move(made.vector);
}

// vector.resize(count, value), the grown buffer made as measured_vector
// makes one (the elements kept); refused, the vector is left as it was.
template <class T, class Subject>
void measured_resize(std::vector<T>& vector, size_t count, const T& value, const Subject& subject) {
  if (count <= vector.capacity()) {
    vector.resize(count, value);
    return;
  }
  GrantedVector<T> made = measured_capacity<T>(count, subject);
  made.vector.assign(std::make_move_iterator(vector.begin()), std::make_move_iterator(vector.end()));
  made.vector.resize(count, value);
  vector.swap(made.vector);
}

}  // namespace Korvo3
