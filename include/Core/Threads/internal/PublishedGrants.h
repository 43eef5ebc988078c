#pragma once
// Grants shown to the other processes under this process's limited memory
// cgroups. A process sees another's memory only as it is written: a grant
// whose bytes are written over a long while, inside Eigen or LAPACK where no
// stretch can be checked (a step of a chain, a synthesis), would otherwise
// leave several processes each granted the same room. A published grant is
// counted as taken by every other process under the same levels, as the
// process's own threads count it, until it ends or its process does.
//
// Each level's grants are a table in a file shared by its processes
// (LimitedLevels.h): a process takes a slot by locking its byte, and the
// kernel lets the lock go when the process ends, however it ends, so that a
// slot left by a killed process is not counted.

#include <cstddef>

namespace Korvo3::parallel {

// `bytes` published while it lives (nothing where no level limits, or
// where a level's table has no slot left).
class PublishedBytes {
 public:
  PublishedBytes() = default;
  explicit PublishedBytes(size_t bytes);
  PublishedBytes(PublishedBytes&& other) noexcept;
  PublishedBytes& operator=(PublishedBytes&& other) noexcept;
  // Inline where nothing was published: most grants are not.
  ~PublishedBytes() {
    if (m_tables != nullptr) withdraw();
  }

 private:
  void withdraw() noexcept;
  size_t m_bytes = 0;
  void* m_tables = nullptr;
};

// What the other processes under this process's limited levels published
// and have not withdrawn: the largest sum of a level (each level's room is
// what it leaves less its own sum, and the least room of all is at least
// the least left less the largest sum). 0 where no level limits.
size_t published_by_others();

}  // namespace Korvo3::parallel
