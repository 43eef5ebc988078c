// The load a team is trimmed for is the load on the CPUs the team can use:
// other work elsewhere takes nothing, our own threads are not other work, and
// where our threads wait for their cores the other work's use understates
// what it wants. Counters that cannot be compared leave the decision to the
// machine-wide rule.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Threads/internal/CoreLoad.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "core/engine/ChildProcess.h"

namespace engine_test {
namespace {

namespace parallel = Korvo3::parallel;
using parallel::CoreSnapshot;
using parallel::CpuTicks;

constexpr double kTick = 0.01;           // counters in hundredths of a second
constexpr int64_t kWindowNs = 1'000'000'000;  // one second: 100 ticks a CPU

// What happened on each CPU over the window, in ticks out of 100.
struct CpuWindow {
  int cpu;
  uint64_t busy;
  uint64_t steal = 0;
};

// Two snapshots a window apart: every CPU starts from counters well above
// zero, our process ran `own_seconds` and its threads ran `run` and waited
// `wait` seconds in all.
std::pair<CoreSnapshot, CoreSnapshot> window(const std::vector<CpuWindow>& cpus, double own_seconds, double run = 0,
                                             double wait = 0) {
  CoreSnapshot before, after;
  before.wall_ns = 5'000'000'000;
  after.wall_ns = before.wall_ns + kWindowNs;
  for (const CpuWindow& c : cpus) {
    before.cpus.push_back({c.cpu, 70'000, 30'000});
    after.cpus.push_back({c.cpu, 70'000 + c.busy + c.steal, 30'000 + (100 - c.busy - c.steal)});
  }
  before.own_cpu_ns = 2'000'000'000;
  after.own_cpu_ns = before.own_cpu_ns + static_cast<int64_t>(own_seconds * 1e9);
  before.threads[100] = {1'000'000'000, 500'000'000};
  after.threads[100] = {before.threads[100].run_ns + static_cast<int64_t>(run * 1e9),
                        before.threads[100].wait_ns + static_cast<int64_t>(wait * 1e9)};
  return {before, after};
}

std::vector<CpuWindow> eight(std::vector<uint64_t> busy) {
  std::vector<CpuWindow> cpus;
  for (int c = 0; c < 8; ++c) cpus.push_back({c, busy[static_cast<size_t>(c)]});
  return cpus;
}

const std::vector<int> kLowHalf = {0, 1, 2, 3};
const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7};

TEST(CoreLoad, OthersOnTheUsableCpus) {
  struct Case {
    std::string name;
    std::vector<CpuWindow> cpus;
    std::vector<int> usable;
    double own, run, wait;
    double others;  // cores of other work the rule sees on the usable CPUs
    int team;       // the most threads a team then takes
  };
  const Case cases[] = {
      {"quiet, our team of four on the low half", eight({100, 100, 100, 100, 1, 0, 2, 0}), kLowHalf, 4.0, 4.0, 0, 0, 4},
      {"others fill the high half, we are pinned to the low half", eight({100, 100, 100, 100, 100, 100, 100, 100}),
       kLowHalf, 4.0, 4.0, 0.0, 0, 4},
      {"others fill the high half, we may use every CPU", eight({100, 100, 100, 100, 100, 100, 100, 100}), kAll, 4.0,
       4.0, 0.0, 4, 4},
      {"others pinned onto two of our CPUs, sharing them with two of our threads",
       eight({100, 100, 100, 100, 0, 0, 0, 0}), kLowHalf, 3.0, 3.0, 1.0, 4.0 / 3, 3},
      {"others on every CPU, our idle process waits for nothing", eight({100, 100, 100, 100, 100, 100, 100, 100}),
       kAll, 0.0, 0.0, 0.0, 8, 1},
      // Eight other tasks and our four threads share eight CPUs evenly: each
      // gets two thirds of a core, so they use 16/3 cores and want eight.
      {"others on every CPU, sharing with our team of four", eight({100, 100, 100, 100, 100, 100, 100, 100}), kAll,
       8.0 / 3, 8.0 / 3, 4.0 / 3, 8, 1},
      {"others on both halves, we are pinned to the low half", eight({100, 100, 50, 0, 100, 100, 100, 100}), kLowHalf,
       1.0, 1.0, 0.0, 1.5, 2},
      {"others on both halves, a third of a core on ours", eight({100, 100, 33, 0, 100, 100, 100, 100}), kLowHalf,
       1.0, 1.0, 0.0, 1.33, 3},
      // The counters tick in hundredths of a second: two busy loops beside
      // our team of two can read as a little less than two cores.
      {"two busy loops beside our team of two, read short", eight({100, 100, 98, 97, 0, 0, 0, 0}), kLowHalf, 2.0, 2.0,
       0.0, 1.95, 2},
      {"a trace of other work costs no thread", eight({100, 100, 100, 100, 30, 0, 0, 0}), kAll, 4.0, 4.0, 0.0, 0.3, 8},
      {"steal time is other work", {{0, 0, 100}, {1, 100}, {2, 100}, {3, 100}}, kLowHalf, 3.0, 3.0, 0.0, 1.0, 3},
      {"a little of our own activity says nothing of a share", eight({100, 100, 100, 100, 100, 100, 100, 100}), kAll,
       0.01, 0.01, 0.03, 7.99, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [before, after] = window(c.cpus, c.own, c.run, c.wait);
    const std::optional<parallel::CoreLoad> load = parallel::others_on_cores(before, after, c.usable, kTick);
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->cpus, static_cast<int>(c.usable.size()));
    EXPECT_NEAR(load->others, c.others, 1e-9);
    EXPECT_EQ(parallel::team_limit(load, 99), c.team);
  }
}

// Where the counters cannot be compared, the machine-wide rule decides.
TEST(CoreLoad, CountersThatCannotBeComparedLeaveTheDecisionToTheFallback) {
  const auto [before, after] = window(eight({100, 100, 100, 100, 0, 0, 0, 0}), 4.0, 4.0, 0.0);
  const auto compare = [](const CoreSnapshot& a, const CoreSnapshot& b, const std::vector<int>& usable) {
    return parallel::others_on_cores(a, b, usable, kTick);
  };
  ASSERT_TRUE(compare(before, after, kLowHalf).has_value());

  CoreSnapshot backwards_busy = after;
  backwards_busy.cpus[2].busy = before.cpus[2].busy - 1;
  CoreSnapshot backwards_idle = after;
  backwards_idle.cpus[1].idle = 0;
  CoreSnapshot backwards_own = after;
  backwards_own.own_cpu_ns = before.own_cpu_ns - 1;
  CoreSnapshot same_time = after;
  same_time.wall_ns = before.wall_ns;
  CoreSnapshot no_cpus = after;
  no_cpus.cpus.clear();
  struct Case {
    std::string name;
    const CoreSnapshot& later;
    std::vector<int> usable;
  };
  const Case cases[] = {
      {"a busy counter ran backwards", backwards_busy, kLowHalf},
      {"an idle counter ran backwards", backwards_idle, kLowHalf},
      {"our own CPU time ran backwards", backwards_own, kLowHalf},
      {"no time between the snapshots", same_time, kLowHalf},
      {"no CPU lines in the later snapshot", no_cpus, kLowHalf},
      {"no usable CPU among the counted ones", after, {12, 13}},
      {"no usable CPU at all", after, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<parallel::CoreLoad> load = compare(before, c.later, c.usable);
    EXPECT_FALSE(load.has_value());
    EXPECT_EQ(parallel::team_limit(load, 3), 3);
  }
  // A counter that runs backwards on a CPU we may not use is none of ours.
  CoreSnapshot elsewhere = after;
  elsewhere.cpus[6].busy = 0;
  EXPECT_TRUE(compare(before, elsewhere, kLowHalf).has_value());
}

// A CPU offline at either end of the window is not one the team can count on.
TEST(CoreLoad, CpusOfflineAtEitherEndAreLeftOut) {
  auto [before, after] = window(eight({100, 100, 100, 100, 100, 100, 100, 100}), 2.0, 2.0, 0.0);
  after.cpus.erase(after.cpus.begin() + 3);
  before.cpus.erase(before.cpus.begin() + 1);
  const std::optional<parallel::CoreLoad> load = parallel::others_on_cores(before, after, kLowHalf, kTick);
  ASSERT_TRUE(load.has_value());
  EXPECT_EQ(load->cpus, 2);
  EXPECT_NEAR(load->others, 0.0, 1e-9);
  EXPECT_EQ(parallel::team_limit(load, 99), 2);
}

// Threads that started in the window count from nothing; a reused id whose
// counters are lower than before says nothing.
TEST(CoreLoad, ThreadsThatComeAndGo) {
  auto [before, after] = window(eight({100, 100, 100, 100, 0, 0, 0, 0}), 3.0, 2.0, 0.0);
  after.threads[200] = {1'000'000'000, 1'000'000'000};   // new: ran 1 s, waited 1 s
  before.threads[300] = {9'000'000'000, 9'000'000'000};  // id reused by a younger thread
  after.threads[300] = {1'000'000'000, 0};
  // Our threads ran 3 s and waited 1 s: others' one core of use stands for 4/3.
  const std::optional<parallel::CoreLoad> load = parallel::others_on_cores(before, after, kLowHalf, kTick);
  ASSERT_TRUE(load.has_value());
  EXPECT_NEAR(load->others, 4.0 / 3, 1e-9);
}

// A thread first read in the newest snapshot has done nothing in the window
// as far as the comparison goes; threads read all along count as before.
TEST(CoreLoad, ThreadsFirstReadLateCountFromTheirFirstReading) {
  const auto [before, after] = window({{0, 100}}, 0.5, 0.5, 0.5);  // thread 100 ran 0.5 s, waited 0.5 s
  std::deque<CoreSnapshot> snapshots = {before, after};
  snapshots.back().threads[400] = {90'000'000'000, 0};  // first read now: ran for long before
  parallel::carry_back_new_threads(snapshots);
  ASSERT_EQ(snapshots.front().threads.count(400), 1u);
  EXPECT_EQ(snapshots.front().threads.at(400).run_ns, 90'000'000'000);
  EXPECT_EQ(snapshots.front().threads.at(100).run_ns, before.threads.at(100).run_ns);
  // Half a core of others' use, and our thread had half the time it wanted:
  // the others want a whole core. Counted from zero, the late
  // thread's 90 s would have made the share all but 1.
  const auto load = parallel::others_on_cores(snapshots.front(), snapshots.back(), {0}, kTick);
  ASSERT_TRUE(load.has_value());
  EXPECT_NEAR(load->others, 1.0, 1e-9);
}

int own_tid() { return static_cast<int>(syscall(SYS_gettid)); }

// The threads whose times a snapshot reads: those that ran a team lately, not
// the process's idle ones, however many there are.
TEST(CoreLoad, SnapshotsReadTheThreadsOfRecentTeamsOnly) {
  const std::optional<CoreSnapshot> probe = parallel::read_core_snapshot(0);
  if (!probe) GTEST_SKIP() << "/proc/stat cannot be read here";
  const parallel::TeamRules saved = parallel::team_rules();
  parallel::set_team_rules({true, false});  // the team of four whatever the load

  constexpr int kIdle = 64;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::set<int> idle;
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kIdle; ++i)
    sleepers.emplace_back([&] {
      std::unique_lock lock(mutex);
      idle.insert(own_tid());
      wake.wait(lock, [&] { return stop; });
    });
  {
    std::unique_lock lock(mutex);
    while (static_cast<int>(idle.size()) < kIdle) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }

  std::set<int> members;
  std::mutex members_mutex;
  const auto run_team = [&] {
    parallel::for_range(1 << 12, 4, [&](uint64_t, uint64_t, int) {
      const std::lock_guard lock(members_mutex);
      members.insert(own_tid());
    });
  };
  run_team();
  const std::optional<CoreSnapshot> snapshot = parallel::read_core_snapshot(0);
  ASSERT_TRUE(snapshot.has_value());
  if (snapshot->threads.empty()) {
    parallel::set_team_rules(saved);
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    for (auto& t : sleepers) t.join();
    GTEST_SKIP() << "the kernel keeps no per-thread wait times here";
  }
  // The calling thread is the team's first, whether or not it took a piece.
  members.insert(own_tid());
  for (const int tid : members) EXPECT_EQ(snapshot->threads.count(tid), 1u) << "team thread " << tid;
  for (const int tid : idle) EXPECT_EQ(snapshot->threads.count(tid), 0u) << "idle thread " << tid;

  // Twice the counters' window after their team, its threads are read no more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::optional<CoreSnapshot> later = parallel::read_core_snapshot(0);
  ASSERT_TRUE(later.has_value());
  for (const int tid : members) EXPECT_EQ(later->threads.count(tid), 0u) << "team thread " << tid;

  // A forked child reads its own thread, under its own id, and none of the
  // parent's.
  const std::set<int> parents = members;
  EXPECT_EQ(run_in_child(
                [&] {
                  run_team();
                  const std::optional<CoreSnapshot> child = parallel::read_core_snapshot(0);
                  if (!child || child->threads.count(own_tid()) != 1) return false;
                  for (const auto& [tid, times] : child->threads)
                    if (parents.count(tid) || idle.count(tid)) return false;
                  return true;
                },
                60),
            "passed");

  parallel::set_team_rules(saved);
  {
    const std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  for (auto& t : sleepers) t.join();
}

TEST(CoreLoad, ParsesTheCpuLines) {
  const std::string text =
      "cpu  400 0 40 1000 10 0 5 3 0 0\n"
      "cpu0 100 1 10 250 2 3 4 5 7 0\n"
      "cpu2 200 0 30 750\n"  // an old kernel's four fields; cpu1 is offline
      "cpu3 7 8 9\n"         // too short: the list ends here
      "cpu4 100 0 0 0 0 0 0 0 0 0\n";
  const std::vector<CpuTicks> cpus = parallel::parse_cpu_ticks(text);
  ASSERT_EQ(cpus.size(), 2u);
  EXPECT_EQ(cpus[0].cpu, 0);
  EXPECT_EQ(cpus[0].busy, 100u + 1 + 10 + 3 + 4 + 5);  // guest time is counted in user already
  EXPECT_EQ(cpus[0].idle, 250u + 2);
  EXPECT_EQ(cpus[1].cpu, 2);
  EXPECT_EQ(cpus[1].busy, 230u);
  EXPECT_EQ(cpus[1].idle, 750u);
  EXPECT_TRUE(parallel::parse_cpu_ticks("intr 5 6 7\ncpu0 1 2 3 4\n").empty());
  EXPECT_TRUE(parallel::parse_cpu_ticks("").empty());
  EXPECT_TRUE(parallel::parse_cpu_ticks("cpu0 x y z w\n").empty());
}

// The window ends at the newest snapshot and reaches back a whole window
// where the snapshots allow, so that the counters' rounding weighs little;
// a younger watch compares what it has from its least span on, rather than
// leave the first tenth of a second to the count of runnable tasks.
TEST(CoreLoad, WindowStartsAWholeWindowBackOrAtTheOldestSnapshot) {
  constexpr int64_t ms = 1'000'000;
  static_assert(parallel::kCoreSampleNs == 25 * ms && parallel::kCoreLeastSpanNs == 50 * ms &&
                parallel::kCoreWindowNs == 100 * ms);
  struct Case {
    std::string name;
    std::vector<int64_t> walls_ms;  // oldest first
    std::optional<size_t> start;
  };
  const Case cases[] = {
      {"no snapshot", {}, std::nullopt},
      {"one snapshot", {7}, std::nullopt},
      {"one sample period", {0, 25}, std::nullopt},
      {"less than the least span", {0, 25, 49}, std::nullopt},
      {"the least span", {0, 25, 50}, 0},
      {"younger than a window", {0, 25, 50, 75}, 0},
      {"a whole window", {0, 25, 50, 75, 100}, 0},
      {"more than a window: the newest a window back", {0, 25, 50, 75, 100, 125}, 1},
      {"a gap: the newest a window back", {0, 20, 300, 350}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<CoreSnapshot> snapshots;
    for (const int64_t wall : c.walls_ms) snapshots.push_back(CoreSnapshot{5'000 * ms + wall * ms, {}, 0, {}});
    EXPECT_EQ(parallel::window_start(snapshots), c.start);
  }
}

// The machine's own counters, read twice: every usable CPU online is counted,
// and the load they show is within what those CPUs can hold.
TEST(CoreLoad, ReadsThisMachine) {
  const std::optional<CoreSnapshot> first = parallel::read_core_snapshot(0);
  if (!first) GTEST_SKIP() << "/proc/stat cannot be read here";
  volatile double sink = 0;
  for (int i = 0; i < 20'000'000; ++i) sink = sink + 1e-9 * i;
  const std::optional<CoreSnapshot> second = parallel::read_core_snapshot(200'000'000);
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->own_cpu_ns, first->own_cpu_ns);
  const std::vector<int> usable = parallel::usable_cpus();
  EXPECT_EQ(static_cast<int>(usable.size()), parallel::usable_cores());
  const std::optional<parallel::CoreLoad> load = parallel::others_on_cores(*first, *second, usable, 0.01);
  ASSERT_TRUE(load.has_value());
  EXPECT_GE(load->cpus, 1);
  EXPECT_LE(load->cpus, static_cast<int>(usable.size()));
  EXPECT_GE(load->others, 0.0);
  EXPECT_LE(load->others, load->cpus);
}

}  // namespace
}  // namespace engine_test
