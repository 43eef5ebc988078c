#pragma once
// How many threads a loop of the library gets, and why. Every parallel loop
// and dense product of the library (the state-vector kernels, matrix-product
// states, channels, operators, decompositions, gradients) runs through this
// header, so the rules live in one place:
//  - a loop too small to pay for a team never opens an OpenMP region
//    (break_even per kernel family, kSerialLimit elsewhere);
//  - a team is never larger than the OpenMP count the user set, the cores the
//    process may run on, its CPU quota (CpuQuota.h) or the cores that other
//    work leaves free (CoreLoad.h): machine_team; threads that start a
//    region late (their cores taken) are left out of the next teams a while;
//  - inside a region, and in a child forked from one, a loop runs in the
//    calling thread;
//  - Eigen's products take the same team, except that a coarse product
//    takes more cores where it gains from them (product_team, ProductTeam,
//    TeamProduct.h);
//  - the team's threads are let go before a fork (ParallelLoop.cpp).
// No exception leaves a region, and reductions are combined in a fixed order
// that does not depend on the number of threads.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/TeamThreads.h"

namespace Korvo3::parallel {

// Loops outside the state-vector kernels (matrix-product states, channel
// matrices, index tables) of at most this many iterations run in the calling
// thread.
inline constexpr uint64_t kSerialLimit = 512;

// The state-vector kernels, grouped by what one amplitude costs them. Each
// family has its own break-even state size, below which a team costs more
// than it saves (measured by bench/parallel_break_even_bench.cpp).
enum class Work {
  gate,        // one- and two-target gates that mix amplitudes
  diagonal,    // gates that only multiply amplitudes by phases (RZ, S, T, CZ, ...)
  dense_gate,  // dense gates on three to five targets
  reduction,   // sums over the state: norms, inner products, expectation values
  copy,        // copies, fills, first touches
};

// Number of amplitudes from which the family's loops run on a team.
uint64_t break_even(Work work);

// The thread count that the loop of a family over a state of `amplitudes`
// entries asks for: 1 below the family's break-even, else the whole OpenMP
// team as the user set it (OMP_NUM_THREADS, omp_set_num_threads); for_range
// still trims it to what the machine can give.
inline int team(Work work, uint64_t amplitudes) {
  if (amplitudes < break_even(work)) return 1;
  return std::max(1, omp_get_max_threads());
}

// The whole team above kSerialLimit, for loops outside the kernel families.
inline int full_team(uint64_t count) {
  if (count <= kSerialLimit) return 1;
  return std::max(1, omp_get_max_threads());
}

// At most `wanted` threads, no more than the cores that this process may run
// on and that other work leaves free there (read from the kernel's per-CPU
// time counters, refreshed every few tens of milliseconds, see CoreLoad.h;
// from its count of runnable tasks where those cannot be read), nor than its
// CPU quota's cores (CpuQuota.h, read again every second); 1 inside a
// parallel region. A fork-join region waits for its slowest thread, and a
// thread that has to share its core with another process is descheduled for
// whole time slices: on a busy machine a smaller team, or none, finishes
// first.
int machine_team(int wanted);

// Whether machine_team's teams come from the per-CPU counters now: not for
// the first 50 ms or so of a process's teams, where it reads the count of
// runnable tasks, which cannot tell the process's cores from others, nor
// where the counters cannot be read.
bool load_read_from_counters();

// The calling thread's OpenMP thread count (omp_set_num_threads: a setting
// of each thread) is at most `threads` while this lives, and what it was
// after.
class TeamCap {
 public:
  explicit TeamCap(int threads) : m_saved(omp_get_max_threads()) {
    omp_set_num_threads(std::clamp(threads, 1, m_saved));
  }
  ~TeamCap() { omp_set_num_threads(m_saved); }
  TeamCap(const TeamCap&) = delete;
  TeamCap& operator=(const TeamCap&) = delete;

 private:
  int m_saved;
};

// The dense work that a ProductTeam is opened around.
struct DenseWork {
  enum class Kind {
    // One matrix product, rows x depth times depth x cols, or several of
    // that shape one after another: Eigen splits each into a block per
    // thread, which meet a few times per product.
    product,
    // A decomposition of a rows x cols matrix (or a mix of dense steps): a
    // run of smaller products and updates, with a join after each.
    decomposition,
  };
  Kind kind = Kind::decomposition;
  double rows = 0, depth = 0, cols = 0;

  static DenseWork product(double rows, double depth, double cols) { return {Kind::product, rows, depth, cols}; }
  static DenseWork decomposition(double rows, double cols) {
    return {Kind::decomposition, rows, std::min(rows, cols), cols};
  }
  // Complex multiply-adds of the largest single product the work can hold.
  double largest_product() const { return rows * depth * cols; }
};

// Eigen's products open an OpenMP region only from this much work (rows x
// depth x cols): its GEMM gives each thread at least 50000 multiply-adds and
// runs in the calling thread where that leaves one thread (Eigen 3.4's
// parallelize_gemm), and the decompositions' regions are their products'.
inline constexpr double kEigenRegionWork = 2 * 50000.0;

// A product from this much work (about 55 ms of one core, some 14 ms, three
// or four of the scheduler's 4 ms ticks, on each of four threads) gains
// from cores that other work takes: its threads meet only a few times, so a
// thread that shares its core still adds its share of that core, where the
// short regions of the engine's loops and of the decompositions wait at
// every join for a descheduled thread. Below it, a thread's share of a
// product is about one tick, and a thread that waits for one doubles the
// product (bench/product_team_bench.cpp).
inline constexpr double kCoarseProductWork = double(uint64_t{1} << 26);

// How the threads of a product share its work.
enum class ProductSplit {
  // One equal share per thread, fixed when the region opens: Eigen's own
  // parallel products, and a BLAS's. The product ends when the slowest
  // thread does, so a thread on a core that other work takes holds it up.
  even,
  // Small blocks taken in turn by whichever thread is free (team_product,
  // TeamProduct.h): a thread on a shared core takes fewer.
  dynamic,
};

// The team for `work`, asked `wanted` threads (the OpenMP count the caller
// would give it), whose threads share it as `split` says; 1 inside a
// parallel region. A decomposition, and a product below
// kCoarseProductWork, get machine_team's team. A coarse product split
// dynamically takes every usable core within the quota, whatever other work
// takes there. A coarse product split evenly takes the cores that other work
// leaves free while they are more than half of those, and all of them
// otherwise: then the shares of the threads on shared cores, half a core
// each, still beat the few free cores alone.
int product_team(int wanted, const DenseWork& work, ProductSplit split = ProductSplit::even);

// Eigen's parallel products (and the decompositions built on them) size their
// teams from the calling thread's omp_get_max_threads() alone. Opened around
// the library's dense work, this makes that product_team's team for an even
// split, so Eigen's regions keep to the same cores and quota as the engine's
// loops. Around work too small for Eigen to open a region it does nothing.
// Without a size it takes the team for a large decomposition.
class ProductTeam {
 public:
  ProductTeam() : ProductTeam(DenseWork::decomposition(kHuge, kHuge)) {}
  explicit ProductTeam(const DenseWork& work) {
    if (work.largest_product() >= kEigenRegionWork) m_cap.emplace(product_team(omp_get_max_threads(), work));
  }

 private:
  static constexpr double kHuge = 1e30;
  std::optional<TeamCap> m_cap;
};

// The CPUs this process's threads may run on: the union of the OpenMP places
// where the runtime binds threads, else the calling thread's mask (taskset,
// cpusets); and how many there are.
std::vector<int> usable_cpus();
int usable_cores();

// The team that fits on `usable` of the machine's `online` cores beside
// `others` runnable tasks of other processes (at least 1).
int free_cores(int usable, int online, double others);

// Other processes' load as remembered: `seen` now, or what was remembered
// `elapsed_ns` ago, faded by half every kLoadHalfLifeNs, whichever is larger.
inline constexpr double kLoadHalfLifeNs = 50e6;
double faded_load(double previous, double seen, int64_t elapsed_ns);

// How loops choose their teams; for the benchmarks that measure the
// break-even sizes, which need teams whatever the state and the load.
struct TeamRules {
  bool break_even = true;  // false: every kernel loop and LAPACK step asks for the whole team
  bool watch_load = true;  // false: teams are not trimmed to the free cores
};
TeamRules team_rules();
void set_team_rules(TeamRules rules);

// How many teams machine_team has handed out and their threads in all, for
// the benchmarks that watch the teams settle.
struct TeamTally {
  uint64_t calls = 0;
  uint64_t threads = 0;
};
TeamTally team_tally();

// Pieces per thread: the threads take contiguous pieces in turn, so a thread
// that the system deschedules (the machine is often shared) delays one piece,
// not a whole share of the loop.
inline constexpr uint64_t kPiecesPerThread = 16;

// A thread of a team that starts this long after its region opened was not
// running: other work had its core (a wake-up takes tens of microseconds).
// Such a thread holds up the region's join by a time slice or more, whatever
// work it finds left, so the teams that follow are cut by the late threads
// for kLateHoldNs: neighbours that start make the next regions smaller at
// once, where the counters' window takes some tens of milliseconds to see
// them. When the hold ends the load watch alone sizes the team again, and one
// late region cuts it again if the cores are still taken; a longer hold
// keeps small teams through the idle halves of neighbours that start and
// stop every tenth of a second.
inline constexpr int64_t kLateThreadNs = 1'000'000;
inline constexpr int64_t kLateHoldNs = 50'000'000;

// Reports a region of `team` threads of which `late` started late; the
// next teams are at most team - late for kLateHoldNs, but not cut below two
// threads (or `team`, if smaller) by this alone.
void note_late_threads(int team, int late);

inline int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Calls body(begin, end, slot) over contiguous pieces that cover [0, count),
// on a team of `threads` as given (sized by the caller, e.g. by
// product_team); slot is below `threads` and names the calling thread's private
// scratch. With one thread no OpenMP region is opened and body sees the whole
// range. The workers join the calling thread's cancellable call, if any, and
// report their messages as the calling thread would.
template <class Body>
void for_range_on(uint64_t count, int threads, Body&& body) {
  if (count == 0) return;
  if (threads <= 1) {
    body(uint64_t{0}, count, 0);
    return;
  }
  const uint64_t pieces = std::min<uint64_t>(count, static_cast<uint64_t>(threads) * kPiecesPerThread);
  const uint64_t piece = count / pieces;
  const uint64_t extra = count % pieces;  // the first `extra` pieces are one longer
  uint64_t next = 0;
  int late = 0;
  std::exception_ptr error;
  cancellation::Context* const call = cancellation::current();
  void* const messages = message_owner();
  const int64_t opened = steady_ns();
#pragma omp parallel num_threads(threads)
  {
    const int slot = omp_get_thread_num();
    if (slot != 0 && steady_ns() - opened >= kLateThreadNs) {
#pragma omp atomic
      ++late;
    }
    const cancellation::Join join(call);
    const MessageOwner owner(messages);
    try {
      const TeamMember member;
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
  if (late > 0) note_late_threads(threads, late);
  if (error) std::rethrow_exception(error);
}

// for_range_on on machine_team's team for `threads`.
template <class Body>
void for_range(uint64_t count, int threads, Body&& body) {
  for_range_on(count, threads > 1 ? machine_team(threads) : threads, std::forward<Body>(body));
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
