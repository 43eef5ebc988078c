#include "Core/Threads/internal/CoreLoad.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamThreads.h"
#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {
namespace {

// Below this much running and waiting, in cores over the window, our threads
// say too little about the share other work leaves them.
constexpr double kLeastActivity = 0.05;
// The share is not trusted below this: a few threads of our own crowding
// each other would otherwise multiply a trace of other work into a load.
constexpr double kLeastShare = 0.1;

bool read_uint(std::string_view& text, uint64_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// The threads that ran our teams within this long are read: enough to be
// read at both ends of any window compared.
constexpr int64_t kTeamThreadHorizonNs = 2 * kCoreWindowNs;

std::map<int, ThreadTimes> read_thread_times() {
  std::map<int, ThreadTimes> times;
  std::string path, text;
  for (const int tid : recent_team_threads(steady_ns(), kTeamThreadHorizonNs)) {
    path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    if (!read_whole_file(path.c_str(), text)) continue;  // ended meanwhile, or no such counters
    std::string_view view(text);
    uint64_t run = 0, wait = 0;
    if (read_uint(view, run) && read_uint(view, wait)) times[tid] = {static_cast<int64_t>(run), static_cast<int64_t>(wait)};
  }
  return times;
}

}  // namespace

std::vector<CpuTicks> parse_cpu_ticks(std::string_view proc_stat) {
  std::vector<CpuTicks> cpus;
  while (!proc_stat.empty()) {
    const size_t end = proc_stat.find('\n');
    std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(end == std::string_view::npos ? proc_stat.size() : end + 1);
    if (line.substr(0, 3) != "cpu") break;
    line.remove_prefix(3);
    if (!line.empty() && line.front() == ' ') continue;  // the machine-wide line
    uint64_t id = 0;
    if (!read_uint(line, id)) break;
    // user nice system idle iowait irq softirq steal (guest time is in user already)
    uint64_t field[8] = {};
    int fields = 0;
    while (fields < 8 && read_uint(line, field[fields])) ++fields;
    if (fields < 4) break;
    cpus.push_back({static_cast<int>(id), field[0] + field[1] + field[2] + field[5] + field[6] + field[7],
                    field[3] + field[4]});
  }
  return cpus;
}

std::optional<CoreSnapshot> read_core_snapshot(int64_t wall_ns) {
  static thread_local std::string text;
  if (!read_whole_file("/proc/stat", text)) return std::nullopt;
  CoreSnapshot snapshot;
  snapshot.wall_ns = wall_ns;
  snapshot.cpus = parse_cpu_ticks(text);
  if (snapshot.cpus.empty()) return std::nullopt;
  timespec own{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return std::nullopt;
  snapshot.own_cpu_ns = int64_t{own.tv_sec} * 1'000'000'000 + own.tv_nsec;
  snapshot.threads = read_thread_times();
  return snapshot;
}

void carry_back_new_threads(std::deque<CoreSnapshot>& snapshots) {
  if (snapshots.size() < 2) return;
  const CoreSnapshot& newest = snapshots.back();
  for (auto older = snapshots.begin(); older + 1 != snapshots.end(); ++older)
    for (const auto& [tid, times] : newest.threads) older->threads.try_emplace(tid, times);
}

std::optional<size_t> window_start(const std::deque<CoreSnapshot>& snapshots) {
  if (snapshots.empty()) return std::nullopt;
  const int64_t end = snapshots.back().wall_ns;
  size_t start = snapshots.size() - 1;
  while (start > 0 && end - snapshots[start].wall_ns < kCoreWindowNs) --start;
  if (end - snapshots[start].wall_ns < kCoreLeastSpanNs) return std::nullopt;
  return start;
}

std::optional<CoreLoad> others_on_cores(const CoreSnapshot& before, const CoreSnapshot& after,
                                        const std::vector<int>& usable, double tick_seconds) {
  const double window = static_cast<double>(after.wall_ns - before.wall_ns) * 1e-9;
  if (window <= 0 || tick_seconds <= 0) return std::nullopt;
  const auto find = [](const std::vector<CpuTicks>& cpus, int id) -> const CpuTicks* {
    for (const CpuTicks& c : cpus)
      if (c.cpu == id) return &c;
    return nullptr;
  };
  CoreLoad load;
  double busy = 0;
  for (const int id : usable) {
    const CpuTicks* was = find(before.cpus, id);
    const CpuTicks* now = find(after.cpus, id);
    if (!was || !now) continue;  // offline at one end: not a core the team can count on
    if (now->busy < was->busy || now->idle < was->idle) return std::nullopt;
    busy += static_cast<double>(now->busy - was->busy) * tick_seconds;
    ++load.cpus;
  }
  if (load.cpus == 0 || after.own_cpu_ns < before.own_cpu_ns) return std::nullopt;
  const double own = static_cast<double>(after.own_cpu_ns - before.own_cpu_ns) * 1e-9;
  const double used = std::clamp((busy - own) / window, 0.0, static_cast<double>(load.cpus));

  // Threads that started within the window count from zero; ended ones and
  // reused ids (counters lower than before) say nothing.
  double run = 0, wait = 0;
  for (const auto& [tid, times] : after.threads) {
    const auto was = before.threads.find(tid);
    const ThreadTimes start = was == before.threads.end() ? ThreadTimes{} : was->second;
    if (times.run_ns < start.run_ns || times.wait_ns < start.wait_ns) continue;
    run += static_cast<double>(times.run_ns - start.run_ns) * 1e-9;
    wait += static_cast<double>(times.wait_ns - start.wait_ns) * 1e-9;
  }
  const double share = (run + wait) / window < kLeastActivity ? 1.0 : std::max(kLeastShare, run / (run + wait));
  load.others = std::min(used / share, static_cast<double>(load.cpus));
  return load;
}

int team_limit(const std::optional<CoreLoad>& cores, int fallback, std::optional<int> quota_cores) {
  // The counters saw only the usable CPUs: every one of them may take a thread.
  const int free = cores ? free_cores(cores->cpus, cores->cpus, cores->others) : fallback;
  return quota_cores ? std::min(free, *quota_cores) : free;
}

}  // namespace Korvo3::parallel
