#include "Core/Threads/internal/TeamBudget.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/PerThread.h"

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

// The stack a thread of the runtime gets when OMP_STACKSIZE does not say:
// the process's default for new threads.
int64_t default_thread_stack() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return std::max<int64_t>(int64_t(size), int64_t{1} << 20);
}

int computed_budget() {
  const int cores = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  int budget = kTeamThreadsPerCore * cores;
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    const int64_t fitting = int64_t(space.rlim_cur / 4) / default_thread_stack();
    budget = int(std::min<int64_t>(budget, fitting));
  }
  return std::max(budget, cores - 1);
}

}  // namespace

int team_thread_budget() {
  static const int budget = computed_budget();
  return budget;
}

int team_threads_held() { return g_held.load(std::memory_order_relaxed); }

int budgeted_team(int team) {
  if (team <= 1) return team;
  Pool& pool = own_pool();
  const int wanted = team - 1;
  if (wanted <= pool.held) return team;
  const int budget = team_thread_budget();
  int held = g_held.load(std::memory_order_relaxed);
  for (;;) {
    const int extra = std::min(wanted - pool.held, budget - held);
    if (extra <= 0) return pool.held + 1;
    if (g_held.compare_exchange_weak(held, held + extra, std::memory_order_relaxed)) {
      pool.held += extra;
      return pool.held + 1;
    }
  }
}

void pool_let_go() {
  Pool& pool = own_pool();
  if (pool.held > 0) g_held.fetch_sub(pool.held, std::memory_order_relaxed);
  pool.held = 0;
}

}  // namespace Korvo3::parallel
