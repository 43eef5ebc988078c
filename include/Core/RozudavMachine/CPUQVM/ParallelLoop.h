#pragma once
// The one parallel-loop helper of the CPU engine. Every kernel runs through it,
// so the serial threshold, the thread counts and the exception handling live in
// one place: small loops never open an OpenMP region, a team is never asked
// for fewer than one thread, no exception leaves a region, and reductions are
// combined in a fixed order that does not depend on the number of threads.

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace Korvo3::parallel {

// Loops of at most this many iterations run in the calling thread.
inline constexpr uint64_t kSerialLimit = 512;

// Every loop above the threshold runs on the whole OpenMP team as the user set
// it (OMP_NUM_THREADS, omp_set_num_threads): the memory-bound gate kernels
// need all of it to fill the memory bus.
inline int full_team(uint64_t count) {
  if (count <= kSerialLimit) return 1;
  return std::max(1, omp_get_max_threads());
}

// Half the team, for the few loops outside the engine (the gradient
// estimator's reductions) that leave the rest of the machine to their callers.
inline int half_team(uint64_t count) {
  if (count <= kSerialLimit) return 1;
  return std::max(1, omp_get_max_threads() / 2);
}

// Pieces per thread: the threads take contiguous pieces in turn, so a thread
// that the system deschedules (the machine is often shared) delays one piece,
// not a whole share of the loop.
inline constexpr uint64_t kPiecesPerThread = 16;

// Calls body(begin, end, slot) over contiguous pieces that cover [0, count);
// slot is below `threads` and names the calling thread's private scratch.
// With one thread no OpenMP region is opened and body sees the whole range.
template <class Body>
void for_range(uint64_t count, int threads, Body&& body) {
  if (count == 0) return;
  if (threads <= 1) {
    body(uint64_t{0}, count, 0);
    return;
  }
  const uint64_t pieces = std::min<uint64_t>(count, static_cast<uint64_t>(threads) * kPiecesPerThread);
  const uint64_t piece = count / pieces;
  const uint64_t extra = count % pieces;  // the first `extra` pieces are one longer
  uint64_t next = 0;
  std::exception_ptr error;
#pragma omp parallel num_threads(threads)
  {
    const int slot = omp_get_thread_num();
    try {
      for (;;) {
        uint64_t p;
#pragma omp atomic capture
        p = next++;
        if (p >= pieces) break;
        const uint64_t begin = p * piece + std::min(p, extra);
        body(begin, begin + piece + (p < extra ? 1 : 0), slot);
      }
    } catch (...) {
#pragma omp critical(korvo_parallel_error)
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

// Reductions are cut into chunks of this many iterations whatever the team.
inline constexpr uint64_t kReduceChunk = uint64_t{1} << 12;

// Sums range_value(begin, end) over fixed chunks of [0, count) and adds the
// chunk results in chunk order, so the result is the same for every team size.
template <class Acc, class RangeValue>
Acc reduce(uint64_t count, int threads, RangeValue&& range_value) {
  if (count <= kReduceChunk) return count == 0 ? Acc{} : range_value(uint64_t{0}, count);
  const uint64_t chunks = (count + kReduceChunk - 1) / kReduceChunk;
  std::vector<Acc> partial(chunks);
  for_range(chunks, threads, [&](uint64_t first, uint64_t last, int) {
    for (uint64_t c = first; c < last; ++c)
      partial[c] = range_value(c * kReduceChunk, std::min(count, (c + 1) * kReduceChunk));
  });
  Acc total{};
  for (const Acc& value : partial) total += value;
  return total;
}

// Numbers the groups of amplitudes that differ only in a set of bit positions:
// group g's base index is g with a zero inserted at every position (ascending),
// with the bits of `set_mask` (the controls) then set.
class GroupIndex {
 public:
  GroupIndex(const std::vector<size_t>& ascending_positions, uint64_t set_mask, size_t qubits)
      : m_set_mask(set_mask) {
    m_positions = ascending_positions.size();
    for (size_t j = 0; j < m_positions; ++j) m_low_masks[j] = (uint64_t{1} << (ascending_positions[j] - j)) - 1;
    m_count = uint64_t{1} << (qubits - m_positions);
    // Positions 0..f-1 all taken: consecutive groups then lie 2^f apart, in
    // runs that end where the next position interrupts them.
    size_t f = 0;
    while (f < m_positions && ascending_positions[f] == f) ++f;
    m_stride_shift = f;
    m_run = f == m_positions ? m_count : (uint64_t{1} << (ascending_positions[f] - f));
  }

  uint64_t count() const { return m_count; }

  // Inside one run of groups, base indices step by 2^stride_shift.
  uint64_t run_length() const { return m_run; }
  size_t stride_shift() const { return m_stride_shift; }

  uint64_t base(uint64_t g) const {
    uint64_t result = g & (m_positions ? m_low_masks[0] : ~uint64_t{0});
    for (size_t j = 1; j < m_positions; ++j)
      result |= (g & m_low_masks[j] & ~m_low_masks[j - 1]) << j;
    if (m_positions) result |= (g & ~m_low_masks[m_positions - 1]) << m_positions;
    return result | m_set_mask;
  }

 private:
  uint64_t m_low_masks[64] = {};
  size_t m_positions = 0;
  uint64_t m_set_mask = 0;
  uint64_t m_count = 1;
  uint64_t m_run = 1;
  size_t m_stride_shift = 0;
};

// Calls body(base) for the groups first .. last-1, walking runs of evenly
// spaced base indices so that the inner loop is a plain counter.
template <class Body>
inline void for_groups_in(const GroupIndex& index, uint64_t first, uint64_t last, Body&& body) {
  const uint64_t run_mask = index.run_length() - 1;
  const size_t shift = index.stride_shift();
  uint64_t g = first;
  while (g < last) {
    const uint64_t run_end = std::min(last, (g | run_mask) + 1);
    const uint64_t base = index.base(g);
    const uint64_t length = run_end - g;
    if (shift == 0) {
      for (uint64_t x = 0; x < length; ++x) body(base + x);
    } else {
      for (uint64_t x = 0; x < length; ++x) body(base + (x << shift));
    }
    g = run_end;
  }
}

template <class Body>
void for_each_group(const GroupIndex& index, int threads, Body&& body) {
  for_range(index.count(), threads,
            [&](uint64_t first, uint64_t last, int) { for_groups_in(index, first, last, body); });
}

}  // namespace Korvo3::parallel
