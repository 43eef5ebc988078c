#include "Core/Threads/internal/TeamBudget.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "Core/ForkSafeMutex.h"
#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/PerThread.h"
#include "Core/Threads/internal/ThreadHeadroom.h"

namespace Korvo3::parallel {

namespace {

constexpr int kTeamThreadsPerCore = 4;

std::atomic<int> g_held{0};

// A child has none of its parent's pools: the forking thread let its own go
// before the fork (ParallelLoop.cpp), and the other threads are not copied.
void no_pools_in_child() { g_held.store(0, std::memory_order_relaxed); }
[[maybe_unused]] const int g_budget_at_fork = pthread_atfork(nullptr, nullptr, &no_pools_in_child);

// What the calling thread's pool holds, as counted; given back when the
// thread ends (its pool goes with it). A copy in a forked child belongs to
// another process's count and is started again from nothing.
struct Pool {
  int held = 0;
  uint64_t generation = fork_generation();

  ~Pool() {
    if (held > 0 && generation == fork_generation()) g_held.fetch_sub(held, std::memory_order_relaxed);
  }

  void renew_if_forked() {
    const uint64_t now = fork_generation();
    if (generation == now) [[likely]]
      return;
    generation = now;
    held = 0;
  }
};

Pool& own_pool() {
  Pool& pool = first_use([] { return new Pool(); });
  pool.renew_if_forked();
  return pool;
}

// The size an OMP_STACKSIZE-like setting gives ("512k", "8M", "65536": a
// number, KiB without a unit), or 0 where it says none.
int64_t stack_setting(const char* name) {
  const char* const text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  int shift = 10;
  switch (*end) {
    case 'b': case 'B': shift = 0; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: break;
  }
  return number > ((1ULL << 40) >> shift) ? 0 : int64_t(number) << shift;
}

// The stack a thread of the runtime gets, or more: the setting it read at
// start, else the process's default for new threads; never taken below
// 1 MiB.
int64_t team_thread_stack() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  static const int64_t set = std::max(stack_setting("OMP_STACKSIZE"), stack_setting("GOMP_STACKSIZE"));
  return std::max({int64_t(size), set, int64_t{1} << 20});
}

// The address space glibc's malloc reserves for an arena of a thread's own
// at the thread's first allocation (up to eight arenas per core): a team
// thread makes one at its first use of a loaded module's thread-local
// storage, as in the Python modules. Under an address-space cap a team
// thread costs that besides its stack.
constexpr int64_t kArenaReserve = int64_t{64} << 20;

// Growth of the pools, one at a time: each reads the caps' headroom after
// the growths before it have been counted. Never destroyed: teams may open
// while the process exits.
ForkSafeMutex& growth_lock() {
  static ForkSafeMutex* const made = new ForkSafeMutex;
  return *made;
}

// A growth that found no room holds the others back this long before the
// caps are read again: a pool of thousands of callers would read them at
// every call otherwise.
constexpr int64_t kNoRoomHoldNs = 100'000'000;
std::atomic<int64_t> g_no_room_until_ns{0};

// Team threads the caps leave room for now, beyond the `held` counted. A
// pool's threads past a smaller team end and are started again at a larger
// one without asking, so the threads the pools hold count both as tasks
// (those alive) and as threads that may be started again.
int room_under_caps(int wanted, int held) {
  const int startable = startable_threads(wanted + held, team_thread_stack() + kArenaReserve);
  return std::max(0, std::min(wanted, startable - held));
}

}  // namespace

int team_thread_budget() { return kTeamThreadsPerCore * usable_cores(); }

int team_threads_held() { return g_held.load(std::memory_order_relaxed); }

int budgeted_team(int team) {
  if (team <= 1) return team;
  Pool& pool = own_pool();
  const int wanted = team - 1;
  if (wanted <= pool.held) return team;
  const int budget = team_thread_budget();
  if (g_held.load(std::memory_order_relaxed) >= budget || steady_ns() < g_no_room_until_ns.load(std::memory_order_relaxed))
    return pool.held + 1;
  // Another thread's growth under way: this call keeps what its pool holds
  // rather than wait.
  const std::unique_lock lock(growth_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return pool.held + 1;
  const int held = g_held.load(std::memory_order_relaxed);
  const int extra = room_under_caps(std::min(wanted - pool.held, budget - held), held);
  if (extra <= 0) {
    g_no_room_until_ns.store(steady_ns() + kNoRoomHoldNs, std::memory_order_relaxed);
    return pool.held + 1;
  }
  g_held.fetch_add(extra, std::memory_order_relaxed);
  pool.held += extra;
  return pool.held + 1;
}

void pool_let_go() {
  Pool& pool = own_pool();
  if (pool.held > 0) g_held.fetch_sub(pool.held, std::memory_order_relaxed);
  pool.held = 0;
}

}  // namespace Korvo3::parallel
