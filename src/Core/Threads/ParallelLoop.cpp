#include "Core/Threads/internal/ParallelLoop.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "Core/ForkSafeMutex.h"
#include "Core/Threads/internal/CoreLoad.h"
#include "Core/Threads/internal/CpuQuota.h"
#include "Core/Threads/internal/TeamBudget.h"

namespace Korvo3::parallel {
namespace {

// Break-even state sizes (amplitudes, double precision) measured by
// bench/parallel_break_even_bench.cpp: the smallest state from which a team
// of four finished the family's loop faster than one thread. Single
// precision uses the same sizes.
constexpr uint64_t kBreakEven[] = {
    uint64_t{1} << 15,  // gate
    uint64_t{1} << 14,  // diagonal
    uint64_t{1} << 13,  // dense_gate
    uint64_t{1} << 15,  // reduction
    uint64_t{1} << 16,  // copy
};

std::atomic<bool> g_break_even{true};
std::atomic<bool> g_watch_load{true};

// GNU's OpenMP runtime keeps the threads of a team asleep in a pool for the
// next region of the thread that started it; after fork they are gone, and
// the child's first region would wait for them forever (a multiprocessing
// pool's workers, after the parent ran teams). Before fork the forking
// thread's pool is let go (OpenMP 5.0's pause): the child starts new threads
// at its first region, and so does the parent at its next one. Other
// threads' pools are not the forking thread's to touch, and are not needed
// in the child, where those threads do not exist. A thread inside a region
// cannot let its pool go (the pause is refused): its child is inside that
// region too, where loops run in the calling thread. Its threads go back to
// the budget of team threads (TeamBudget.h).
void let_pool_go_before_fork() {
  if (omp_pause_resource_all(omp_pause_soft) == 0) pool_let_go();
}
[[maybe_unused]] const int g_pool_pause_at_fork = pthread_atfork(&let_pool_go_before_fork, nullptr, nullptr);

// Cores left free by other processes, as last sampled, and when to sample again.
constexpr int64_t kSamplePeriodNs = 5'000'000;
std::atomic<int64_t> g_next_sample_ns{0};
std::atomic<int> g_free_cores{INT_MAX};
// Whether the last sample read the per-CPU counters (CoreLoad.h).
std::atomic<bool> g_counters_read{false};
// The usable cores within the CPU quota, as last sampled.
std::atomic<int> g_allowed_cores{INT_MAX};
// The largest team handed out since the last sample: its threads may still be
// runnable (spinning or finishing) when the next sample is taken, and are
// not other processes' load.
std::atomic<int> g_recent_team{1};
// The cap that late threads set (note_late_threads), and until when.
std::atomic<int> g_late_cap{INT_MAX};
std::atomic<int64_t> g_late_until_ns{0};
// Other processes' runnable tasks, as last estimated, and when.
std::atomic<double> g_others{0.0};
std::atomic<int64_t> g_others_at_ns{0};
// Teams handed out, for the benchmarks that watch them settle.
std::atomic<uint64_t> g_tally_calls{0};
std::atomic<uint64_t> g_tally_threads{0};

// Tasks running or waiting for a core, system-wide (fourth field of
// /proc/loadavg, "runnable/total"); -1 where it cannot be read.
int runnable_tasks() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (!file) return -1;
  double one, five, fifteen;
  int runnable = -1, total = 0;
  if (std::fscanf(file, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &runnable, &total) != 5) runnable = -1;
  std::fclose(file);
  return runnable;
}

// Today's load, from the count of runnable tasks: where the per-CPU counters
// cannot be read or compared. It cannot tell where those tasks may run, so it
// assumes they fill the cores outside ours first.
int free_cores_from_runnable(int64_t now) {
  const int runnable = runnable_tasks();
  if (runnable < 0) return INT_MAX;
  const int online = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  // The calling thread and this process's recent team are counted among the
  // runnable tasks; whatever else runs belongs to other processes (or to
  // other threads of this one, which compete for the same cores).
  const int recent = g_recent_team.exchange(1, std::memory_order_relaxed);
  const double seen = std::max(0, runnable - recent);
  const int64_t last = g_others_at_ns.exchange(now, std::memory_order_relaxed);
  const double others = faded_load(g_others.load(std::memory_order_relaxed), seen, now - last);
  g_others.store(others, std::memory_order_relaxed);
  return free_cores(std::min(usable_cores(), online), online, others);
}

// The load on the usable CPUs from their own counters (CoreLoad.h).
// Not thread-safe: sample_free_cores and set_team_rules hold the watches' mutex.
class CoreWatch {
 public:
  // The load as last estimated, or nothing while the counters cannot tell.
  const std::optional<CoreLoad>& sample(int64_t now) {
    if (m_snapshots.empty() || now - m_snapshots.back().wall_ns >= kCoreSampleNs) read(now);
    return m_load;
  }

  void reset() {
    m_snapshots.clear();
    m_load.reset();
  }

 private:
  void read(int64_t now) {
    std::optional<CoreSnapshot> snapshot = read_core_snapshot(now);
    if (!snapshot) {
      reset();
      return;
    }
    m_snapshots.push_back(std::move(*snapshot));
    carry_back_new_threads(m_snapshots);
    // Snapshots older than the window's start are needed no more.
    const std::optional<size_t> start = window_start(m_snapshots);
    if (!start) return;
    m_snapshots.erase(m_snapshots.begin(), m_snapshots.begin() + static_cast<std::ptrdiff_t>(*start));
    static const double tick = 1.0 / static_cast<double>(std::max(1L, sysconf(_SC_CLK_TCK)));
    std::optional<CoreLoad> load = others_on_cores(m_snapshots.front(), m_snapshots.back(), usable_cpus(), tick);
    if (!load) {
      m_snapshots.erase(m_snapshots.begin(), m_snapshots.end() - 1);
      m_load.reset();
      return;
    }
    load->others = faded_load(m_load ? m_load->others : 0.0, load->others, now - m_estimated_at);
    m_load = load;
    m_estimated_at = now;
  }

  std::deque<CoreSnapshot> m_snapshots;
  std::optional<CoreLoad> m_load;
  int64_t m_estimated_at = 0;
};

// The CPU quota's cores, read at the first sample and again every
// kQuotaRereadNs: a container's limit can change while it runs, and its files
// take tens of microseconds to read.
constexpr int64_t kQuotaRereadNs = 1'000'000'000;

// Not thread-safe, like CoreWatch.
class QuotaWatch {
 public:
  std::optional<int> cores(int64_t now) {
    if (!m_read_at || now - *m_read_at >= kQuotaRereadNs) {
      m_cores = cpu_quota_cores();
      m_read_at = now;
    }
    return m_cores;
  }

  void reset() { m_read_at.reset(); }

 private:
  std::optional<int64_t> m_read_at;
  std::optional<int> m_cores;
};

struct Watches {
  ForkSafeMutex mutex;
  CoreWatch cores;
  QuotaWatch quota;
};

// Built at the first loop, which a program's own static objects may run
// before the library's static initialisation; never destroyed, as loops
// may run while the process exits.
Watches& watches() {
  static Watches* const made = new Watches;
  return *made;
}

void sample_free_cores(int64_t now) {
  // A sample that takes longer than the period meets the next one here: the
  // first one's answer stands.
  Watches& watch = watches();
  std::unique_lock lock(watch.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const std::optional<CoreLoad>& cores = watch.cores.sample(now);
  const std::optional<int> quota = watch.quota.cores(now);
  const int limit = team_limit(cores, cores ? 0 : free_cores_from_runnable(now), quota);
  g_counters_read.store(cores.has_value(), std::memory_order_relaxed);
  g_free_cores.store(limit, std::memory_order_relaxed);
  g_allowed_cores.store(std::min(usable_cores(), quota.value_or(INT_MAX)), std::memory_order_relaxed);
}

// Samples the load if a sample is due, and counts the team handed out.
void refresh(int64_t now) {
  int64_t next = g_next_sample_ns.load(std::memory_order_relaxed);
  if (now >= next && g_next_sample_ns.compare_exchange_strong(next, now + kSamplePeriodNs)) sample_free_cores(now);
}

int handed_out(int wanted) {
  const int team = budgeted_team(wanted);
  g_tally_calls.fetch_add(1, std::memory_order_relaxed);
  g_tally_threads.fetch_add(static_cast<uint64_t>(team), std::memory_order_relaxed);
  int recent = g_recent_team.load(std::memory_order_relaxed);
  while (team > recent && !g_recent_team.compare_exchange_weak(recent, team)) {
  }
  return team;
}

}  // namespace

std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A runtime that binds its threads (OMP_PROC_BIND, OMP_PLACES) pins the
  // calling thread to one place, so that thread's own mask says 1; the team
  // spreads over all the places, which the runtime drew from the process's
  // mask at start.
  const int places = omp_get_num_places();
  std::vector<int> ids;
  for (int p = 0; p < places; ++p) {
    ids.resize(static_cast<size_t>(std::max(0, omp_get_place_num_procs(p))));
    if (!ids.empty()) omp_get_place_proc_ids(p, ids.data());
    for (const int id : ids)
      if (id >= 0 && id < CPU_SETSIZE) CPU_SET(id, &set);
  }
  if (CPU_COUNT(&set) == 0 && sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
  std::vector<int> cpus;
  for (int id = 0; id < CPU_SETSIZE && static_cast<int>(cpus.size()) < CPU_COUNT(&set); ++id)
    if (CPU_ISSET(id, &set)) cpus.push_back(id);
  return cpus;
}

int usable_cores() {
  const int count = static_cast<int>(usable_cpus().size());
  return count > 0 ? count : std::max(1, omp_get_num_procs());
}

int free_cores(int usable, int online, double others) {
  // The scheduler puts other work on idle cores first, so only what does not
  // fit on the cores outside ours lands on ours. A core counts as taken once
  // other work wants more than half of it: a thread of ours there loses whole
  // time slices, and the team waits for them at every join, while a thread
  // less costs only its share of the work. Less than half is mostly the
  // counters' rounding and the scaling by our share, which put two busy
  // loops at 1.8 to 2.2 cores.
  const double on_ours = std::max(0.0, others - std::max(0, online - usable));
  const double taken = std::floor(on_ours + 0.5);
  return std::max(1, usable - static_cast<int>(std::min<double>(taken, usable)));
}

double faded_load(double previous, double seen, int64_t elapsed_ns) {
  // A load seen once is kept for a while: a team opened on a core that is
  // taken again a moment later waits for it. It halves every
  // kLoadHalfLifeNs of wall time, however often loops ask, so a load that has
  // gone stops weighing within about a tenth of a second.
  const double decay = std::exp2(-static_cast<double>(std::max<int64_t>(0, elapsed_ns)) / kLoadHalfLifeNs);
  return std::max(seen, previous * decay);
}

uint64_t break_even(Work work) {
  if (!g_break_even.load(std::memory_order_relaxed)) return 0;
  return kBreakEven[static_cast<int>(work)];
}

namespace {

// machine_team's team, not yet counted as handed out; the load sampled first.
int free_team(int wanted, int64_t now) {
  refresh(now);
  int team = std::min(wanted, g_free_cores.load(std::memory_order_relaxed));
  if (now < g_late_until_ns.load(std::memory_order_relaxed))
    team = std::min(team, g_late_cap.load(std::memory_order_relaxed));
  return team;
}

}  // namespace

int machine_team(int wanted) {
  if (wanted <= 1 || omp_in_parallel()) return 1;
  if (!g_watch_load.load(std::memory_order_relaxed)) return budgeted_team(wanted);
  return handed_out(free_team(wanted, steady_ns()));
}

void note_late_threads(int team, int late) {
  if (late <= 0 || !g_watch_load.load(std::memory_order_relaxed)) return;
  const int64_t now = steady_ns();
  // A cap still in force is cut further: the team it allowed was late too.
  // Late threads alone never cut a team below two: a team of two waits for
  // at most one thread's time slice at a join, and still finished calls
  // beside neighbours that start and stop in two thirds of one thread's time
  // (bench/busy_tails.py); the load watch goes to one where the cores are
  // all taken.
  const int cap = std::max(std::min(2, team), team - late);
  const int previous = now < g_late_until_ns.load(std::memory_order_relaxed)
                           ? g_late_cap.load(std::memory_order_relaxed)
                           : INT_MAX;
  g_late_cap.store(std::min(previous, cap), std::memory_order_relaxed);
  g_late_until_ns.store(now + kLateHoldNs, std::memory_order_relaxed);
}

int product_team(int wanted, const DenseWork& work, ProductSplit split) {
  if (work.kind != DenseWork::Kind::product || work.largest_product() < kCoarseProductWork)
    return machine_team(wanted);
  if (wanted <= 1 || omp_in_parallel()) return 1;
  if (!g_watch_load.load(std::memory_order_relaxed)) return budgeted_team(wanted);
  const int free = free_team(wanted, steady_ns());
  const int all = std::min({wanted, usable_cores(), g_allowed_cores.load(std::memory_order_relaxed)});
  if (split == ProductSplit::even && 2 * free > all) return handed_out(std::min(free, all));
  return handed_out(all);
}

bool load_read_from_counters() {
  refresh(steady_ns());
  return g_counters_read.load(std::memory_order_relaxed);
}

TeamTally team_tally() { return {g_tally_calls.load(), g_tally_threads.load()}; }

TeamRules team_rules() { return {g_break_even.load(), g_watch_load.load()}; }

void set_team_rules(TeamRules rules) {
  g_break_even.store(rules.break_even);
  g_watch_load.store(rules.watch_load);
  g_next_sample_ns.store(0);
  g_others.store(0.0);
  g_others_at_ns.store(0);
  g_late_cap.store(INT_MAX);
  g_late_until_ns.store(0);
  g_counters_read.store(false);
  Watches& watch = watches();
  const std::lock_guard lock(watch.mutex);
  watch.cores.reset();
  watch.quota.reset();
}

}  // namespace Korvo3::parallel
