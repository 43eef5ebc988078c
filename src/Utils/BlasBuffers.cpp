#include "Utils/internal/BlasBuffers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "Core/Threads/internal/MemoryLeft.h"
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
// more than the online cores (OMP_NUM_THREADS=1000 maps one a core).
int starting_count() {
  const long online = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
  long count = 0;
  if (const char* const named = std::getenv("OMP_NUM_THREADS")) count = std::strtol(named, nullptr, 10);
  if (count < 1 || count > online) count = online;
  return int(std::clamp<long>(count, 1, kMostBuffers));
}

// `wanted` more threads in calls (the pool grown where it must be and
// can): those granted, counted in g_holding.
int grow(int wanted) {
  const std::lock_guard<std::mutex> growing(g_growing);
  const int others = g_holding.load();
  const int target = std::min(others + wanted, kMostBuffers);
  const int reserved = g_reserved.load();
  if (target > reserved) {
    const size_t bytes = size_t(target - reserved) * kBlasBufferBytes;
    if (const std::optional<size_t> left = short_of_address_space(bytes)) {
      const int free = reserved - others;
      if (free < 1)
        throw Korvo3::refused("OpenBLAS's work buffers for " + std::to_string(target - reserved) + " more threads",
                              Korvo3::byte_size(bytes), Korvo3::more_than_left(*left));
      wanted = std::min(wanted, free);
    } else {
      hold_pool_buffers(target);
      g_reserved.store(target);
    }
  }
  g_holding.fetch_add(wanted);
  return wanted;
}

}  // namespace

size_t blas_load_bytes() { return size_t(starting_count()) * kBlasBufferBytes + kLoadBesideBuffers; }

void check_room_to_load_blas() {
  const size_t bytes = blas_load_bytes();
  if (const std::optional<size_t> left = short_of_address_space(bytes))
    throw Korvo3::refused("loading OpenBLAS with its work buffers", Korvo3::byte_size(bytes),
                          Korvo3::more_than_left(*left));
}

BlasBuffers::BlasBuffers(int wanted) : m_granted(std::max(wanted, 0)) {
  if (m_granted == 0) return;
  if (g_holding.fetch_add(m_granted) + m_granted <= g_reserved.load(std::memory_order_acquire)) [[likely]]
    return;
  g_holding.fetch_sub(m_granted);
  m_granted = grow(m_granted);
}

BlasBuffers::~BlasBuffers() {
  if (m_granted > 0) g_holding.fetch_sub(m_granted);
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
