/*
 * Works out how many whole cores the CPU cgroups allow, rounding a part of a core up.
 * cpu_quota_cores asks cgroup_levels for the levels, reads each one's quota and period, and keeps
 * the smallest answer. A level whose files are missing or don't parse counts as unlimited, and the
 * result is empty when no level gives a limit.
 */
#include "Core/Threads/internal/CpuQuota.h"

#include <algorithm>
#include <climits>

#include "Core/Threads/internal/CgroupLevels.h"

namespace Korvo3::parallel {
namespace {

// The numbers of a limit file, if it holds `count` and nothing else.
std::optional<std::vector<int64_t>> numbers(const std::string& path, size_t count) {
  const std::optional<std::vector<std::string>> words = cgroup_file_words(path);
  if (!words || words->size() != count) return std::nullopt;
  std::vector<int64_t> values(count);
  for (size_t i = 0; i < count; ++i)
    if (!parse_whole_int((*words)[i], values[i])) return std::nullopt;
  return values;
}

// What one cgroup's own files allow.
std::optional<int> level_cores(const CgroupLevel& level) {
  if (level.unified) {
    const std::optional<std::vector<int64_t>> limit = numbers(level.folder + "/cpu.max", 2);
    if (!limit) return std::nullopt;  // "max" fails to parse: no limit
    return quota_cores((*limit)[0], (*limit)[1]);
  }
  const std::optional<std::vector<int64_t>> quota = numbers(level.folder + "/cpu.cfs_quota_us", 1);
  if (!quota) return std::nullopt;
  const std::optional<std::vector<int64_t>> period = numbers(level.folder + "/cpu.cfs_period_us", 1);
  if (!period) return std::nullopt;
  return quota_cores(quota->front(), period->front());  // -1: no limit
}

}  // namespace

std::optional<int> quota_cores(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounding by the remainder avoids the overflow that adding period - 1 to a huge quota could
  // cause: 150000 over 100000 gives 1 + 1 = 2.
  const int64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(cores, INT_MAX));
}

std::optional<int> cpu_quota_cores(const std::string& root) {
  std::optional<int> cores;
  for (const CgroupLevel& level : cgroup_levels("cpu", root)) {
    const std::optional<int> allowed = level_cores(level);
    // The tightest level wins: 4 cores, then 2, gives 2.
    if (allowed) cores = cores ? std::min(*cores, *allowed) : *allowed;
  }
  return cores;
}

}  // namespace Korvo3::parallel
