#pragma once
// How much of the cores this process may use other work wants, read from the
// kernel's per-CPU time counters (/proc/stat) and this process's own times.
// Runnable tasks counted machine-wide cannot tell where they may run: twelve
// tasks pinned to the other half of the machine take nothing from ours. Busy
// time on our own CPUs can, once two things are allowed for:
//  - our own threads run there too, so this process's CPU time is taken off;
//  - busy time is use, not demand. Where our threads and other work share a
//    core, each gets a share, and other work seems to want less than it
//    does. The wait of our own threads (runnable, not running) tells the
//    share, and use divided by the share gives the demand back. While our
//    team is idle, other work's use is its demand already.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace Korvo3::parallel {

// One CPU's cumulative times, in the counters' ticks.
struct CpuTicks {
  int cpu = -1;
  uint64_t busy = 0;  // user, nice, system, irq, softirq and steal (a hypervisor's use is a load too)
  uint64_t idle = 0;  // idle and iowait
};

// The CPU lines of /proc/stat ("cpuN user nice system idle iowait irq softirq
// steal ..."), the machine-wide "cpu" line left out. Fields a kernel does not
// write count as 0; a line with fewer than four fields ends the list.
std::vector<CpuTicks> parse_cpu_ticks(std::string_view proc_stat);

// One thread's cumulative time running and waiting to run, in nanoseconds.
struct ThreadTimes {
  int64_t run_ns = 0;
  int64_t wait_ns = 0;
};

struct CoreSnapshot {
  int64_t wall_ns = 0;
  std::vector<CpuTicks> cpus;  // the CPUs online when read
  int64_t own_cpu_ns = 0;      // this process's CPU time, ended threads included
  // The threads that ran our teams lately (TeamThreads.h), by thread id;
  // empty where the kernel keeps no wait times.
  std::map<int, ThreadTimes> threads;
};

// The snapshot now, or nothing where /proc/stat cannot be read.
std::optional<CoreSnapshot> read_core_snapshot(int64_t wall_ns);

// A thread first read in the newest of `snapshots` is given its newest times
// in the older ones: it joined a team since, and what it did before that
// (hours of a caller's own work, say) is not the window's. A thread new to
// the process loses the part of its first window before it was read.
void carry_back_new_threads(std::deque<CoreSnapshot>& snapshots);

// Snapshots are read every kCoreSampleNs and compared over kCoreWindowNs.
// The counters tick in hundredths of a second, so a window of a tenth weighs
// each CPU's rounding at a tenth of a core at most: enough to tell a core
// taken from a free one. A longer window sees neighbours that start and stop
// too late: beside two loops that spun and slept 100 ms each, a quarter-second
// window kept the team at two threads through the idle halves as well, and
// calls took 1.2 times as long as with this one (bench/busy_tails.py). A
// process younger than a window compares what it has from kCoreLeastSpanNs
// on: the rounding then weighs a few tenths of a core, while the count of
// runnable tasks, the only other guide, cannot see that other work shares our
// cores at all (two busy loops beside a process on four of eight cores left
// it a team of four, whose regions waited a time slice each).
inline constexpr int64_t kCoreSampleNs = 25'000'000;
inline constexpr int64_t kCoreWindowNs = 100'000'000;
inline constexpr int64_t kCoreLeastSpanNs = 50'000'000;

// The snapshot (by position in `snapshots`, oldest first) that the window
// ending at the newest starts from: the newest one a whole kCoreWindowNs
// older, else the oldest if at least kCoreLeastSpanNs older; nothing otherwise.
std::optional<size_t> window_start(const std::deque<CoreSnapshot>& snapshots);

// Other work on the usable CPUs over a window.
struct CoreLoad {
  double others = 0;  // cores' worth of it (at most `cpus`)
  int cpus = 0;       // usable CPUs online at both ends of the window
};

// Compares two snapshots; nothing when they cannot be compared: no time
// between them, no usable CPU online at both ends, or counters that ran
// backwards.
std::optional<CoreLoad> others_on_cores(const CoreSnapshot& before, const CoreSnapshot& after,
                                        const std::vector<int>& usable, double tick_seconds);

// The most threads a team may take: from the usable CPUs' load where the
// counters tell it, else `fallback` (the rule that reads the machine's count
// of runnable tasks); and no more than the CPU quota's cores, if any.
int team_limit(const std::optional<CoreLoad>& cores, int fallback, std::optional<int> quota_cores = std::nullopt);

}  // namespace Korvo3::parallel
