#include "Utils/internal/BlasBuffers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "Core/Threads/internal/MemoryLeft.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/Lapack.h"

namespace Utils::lapack {

namespace {

namespace parallel = Korvo3::parallel;

// The library's code, data and thread-local tables beside the buffers its
// load maps (some 40 MiB), with room to spare.
constexpr size_t kLoadBesideBuffers = size_t{64} << 20;

// OpenBLAS keeps at most 64 threads, and a pool of a few slots more.
constexpr int kMostBuffers = 64;

// Buffers the pool is known to hold (made sure of here), and the threads
// counted inside calls now.
std::atomic<int> g_reserved{0};
std::atomic<int> g_holding{0};
std::mutex g_growing;

// Beside a buffer OpenBLAS maps, room for what other threads of the process
// may map at that moment without asking: a thread's start, its stack and
// glibc's malloc arena, which maps twice its 64 MiB while it aligns it.
constexpr size_t kBesideMapping = size_t{136} << 20;

// A growth that found no room is not tried again for this long where a
// buffer was served: calls meanwhile wait for those. What it found left.
constexpr int64_t kRetryGrowthNs = 100'000'000;
std::atomic<int64_t> g_no_room_until{0};
std::atomic<size_t> g_left_when_short{0};

// A thread waiting for a buffer of those served looks again this often:
// a call holds one for a step.
constexpr auto kWaitForServed = std::chrono::microseconds(200);

// The pool is grown by taking buffers from it and giving them back: while
// it is, the free buffers are the grower's, and a thread inside a call that
// takes one then maps a buffer of its own, which under an address-space limit
// with no room left is retried for ever. So under a limit the calls in flight
// end first, and calls that come meanwhile wait for the growth: each call
// holds its buffers for a step. A thread's own grants (a call inside a call)
// are not waited for; nor, past kLongestDrain, calls that do not end (a
// waiting that depends on this one): the pool then grows beside them.
std::atomic<bool> g_draining{false};
thread_local int t_granted = 0;
constexpr int64_t kLongestDrainNs = 2'000'000'000;

// The address space `bytes` more would leave under RLIMIT_AS, less what the
// memory account granted others and they have not taken yet: whether they fit,
// and what is left where they do not.
std::optional<size_t> short_of_address_space(size_t bytes) {
  const parallel::AddressSpaceLeft room = parallel::address_space_left();
  if (!room.capped) return std::nullopt;
  const size_t granted = parallel::process_memory_account().outstanding();
  const size_t left = room.left && *room.left > granted ? *room.left - granted : 0;
  if (left >= bytes) return std::nullopt;
  return left;
}

// The thread count OpenBLAS starts with, as its load reads it: the OpenMP
// count that OMP_NUM_THREADS names first, else every online core, and never
// more than the online cores (OMP_NUM_THREADS=1000 maps one a core). Debian's
// OpenMP build reads no OPENBLAS_NUM_THREADS.
int starting_count() {
  const long online = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
  long count = 0;
  if (const char* const named = std::getenv("OMP_NUM_THREADS")) count = std::strtol(named, nullptr, 10);
  if (count < 1 || count > online) count = online;
  return int(std::clamp<long>(count, 1, kMostBuffers));
}

size_t load_bytes(int count) { return size_t(count) * kBlasBufferBytes + kLoadBesideBuffers; }

// Up to `wanted` of the buffers the pool holds free now, counted: how many.
// (The pool's count only grows, under g_growing.)
int take_free(int wanted) {
  int holding = g_holding.load();
  for (;;) {
    const int free = g_reserved.load() - holding;
    if (free < 1) return 0;
    const int taken = std::min(wanted, free);
    if (g_holding.compare_exchange_weak(holding, holding + taken)) return taken;
  }
}

// Under g_growing: the pool grown, where the address space leaves room, to
// a buffer for each thread in calls and `wanted` more. Each buffer is taken
// only where one more mapping fits beside kBesideMapping and what the
// memory account granted and was not taken yet: OpenBLAS maps a buffer wherever none is free
// (threads in calls hold some), and would retry a refused mapping for ever.
void grow_for(int wanted) {
  const int reserved = g_reserved.load();
  const int target = std::min(g_holding.load() + wanted, kMostBuffers);
  // Without a buffer served, a call is refused only on a fresh look.
  if (target <= reserved || (reserved > 0 && parallel::steady_ns() < g_no_room_until.load())) return;
  size_t left = 0;
  const bool capped = parallel::address_space_left().capped;
  if (capped) {
    g_draining.store(true);
    for (const int64_t until = parallel::steady_ns() + kLongestDrainNs;
         g_holding.load() > t_granted && parallel::steady_ns() < until;)
      std::this_thread::sleep_for(kWaitForServed);
  }
  const int held = hold_pool_buffers(target, [&] {
    const std::optional<size_t> short_by = short_of_address_space(kBlasBufferBytes + kBesideMapping);
    left = short_by ? *short_by - std::min(*short_by, kBesideMapping) : 0;
    return !short_by;
  });
  if (capped) g_draining.store(false);
  if (held > reserved) g_reserved.store(held);
  if (held < target) {
    g_left_when_short.store(left);
    g_no_room_until.store(parallel::steady_ns() + kRetryGrowthNs);
  }
}

// `wanted` more threads in calls: those granted, counted in g_holding, the
// pool grown where it must be and can; where it cannot, the buffers served
// already, waited for while other calls hold them all.
int take(int wanted) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> growing(g_growing);
      grow_for(wanted);
      if (const int taken = take_free(wanted)) return taken;
      if (g_reserved.load() == 0)
        throw Korvo3::refused("a work buffer of OpenBLAS for the calling thread", Korvo3::byte_size(kBlasBufferBytes),
                              Korvo3::more_than_left(g_left_when_short.load()));
    }
    std::this_thread::sleep_for(kWaitForServed);
  }
}

}  // namespace

size_t blas_load_bytes() { return load_bytes(starting_count()); }

void check_room_to_load_blas() {
  const int count = starting_count();
  const size_t bytes = load_bytes(count);
  const std::optional<size_t> left = short_of_address_space(bytes);
  if (!left) return;
  // The count that fits, named as the setting that gives it.
  const size_t fits = *left > kLoadBesideBuffers ? (*left - kLoadBesideBuffers) / kBlasBufferBytes : 0;
  const std::string remedy =
      fits >= 1 ? "; OMP_NUM_THREADS=" + std::to_string(fits) + " or less (OpenBLAS's starting thread count, " +
                      std::to_string(count) + " here, each mapping " + Korvo3::byte_size(kBlasBufferBytes) +
                      ") makes it fit"
                : "; even OMP_NUM_THREADS=1 needs " + Korvo3::byte_size(load_bytes(1)) + ": raise `ulimit -v`";
  throw Korvo3::refused("loading OpenBLAS with its work buffers", Korvo3::byte_size(bytes),
                        Korvo3::more_than_left(*left) + remedy);
}

BlasBuffers::BlasBuffers(int wanted) : m_granted(std::max(wanted, 0)) {
  if (m_granted == 0) return;
  // The add comes before the look at g_draining, as the grower's flag comes
  // before its look at g_holding: one of the two sees the other.
  if (g_holding.fetch_add(m_granted) + m_granted <= g_reserved.load() && !g_draining.load()) [[likely]] {
    t_granted += m_granted;
    return;
  }
  g_holding.fetch_sub(m_granted);
  m_granted = take(m_granted);
  t_granted += m_granted;
}

BlasBuffers::~BlasBuffers() {
  if (m_granted == 0) return;
  g_holding.fetch_sub(m_granted);
  t_granted -= m_granted;
}

int blas_buffers_reserved() { return g_reserved.load(); }

void blas_buffers_before_fork() { g_growing.lock(); }

void blas_buffers_after_fork_in_parent() { g_growing.unlock(); }

// The child's only thread is a copy of the forking one, under another id,
// and inside no call: the lock is made anew, open, and the other threads'
// counts are not its own. (The pool's buffers are copied.)
void blas_buffers_after_fork_in_child() {
  new (&g_growing) std::mutex;
  g_holding.store(0);
}

}  // namespace Utils::lapack
