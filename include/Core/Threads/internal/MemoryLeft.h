#pragma once
// How much memory this process may still take: what its limits and the
// machine leave, so that work that can trade memory for time (states kept
// rather than made again, a larger road) holds what fits where it runs
// rather than a fixed amount.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {

// Bytes this process may still allocate: the least of what its address-space
// limit leaves beside what it maps, what its memory cgroup and each ancestor
// leave beside what they hold (their usage less the inactive file cache
// that memory.stat counts, which the kernel takes back before it refuses
// memory), and the machine's available memory
// (MemAvailable in /proc/meminfo). The cgroups' levels are those
// cgroup_levels("memory") finds (CgroupLevels.h): memory.max and
// memory.current for the unified hierarchy, memory.limit_in_bytes and
// memory.usage_in_bytes for the v1 controller. A limit that is missing, or
// holds anything but a number ("max"), limits nothing; a level whose usage
// cannot be read leaves at most its limit; nothing is returned where nothing
// limits.
// Every path is taken under `root`: empty for this machine, a folder
// standing in for it in tests.
std::optional<size_t> memory_left(const std::string& root = "");

// memory_left() read again and again, as memory is taken. The process's
// memory cgroups are found once, when the gauge is made; each reading then
// reads each level's limit and, where it sets one, what the level holds, the
// machine's available memory and, under an address-space limit, what the
// process maps, from files kept open: a few microseconds. A limit set,
// raised or lowered after the gauge was made counts from the next reading.
// Readings from several threads at once are safe.
class MemoryGauge {
 public:
  explicit MemoryGauge(const std::string& root = "");

  // memory_left() now.
  std::optional<size_t> left() const;
  // The same without the address-space limit: what pages written for the
  // first time still take, where their addresses are mapped already.
  std::optional<size_t> left_to_touch() const;

 private:
  struct Level {
    KeptFile limit;
    KeptFile usage;
    KeptFile stat;
    bool unified;
  };
  static size_t reclaimable(const Level& level);
  std::string m_root;
  std::vector<Level> m_levels;
  KeptFile m_meminfo;
  KeptFile m_statm;
};

// MemoryGauge::left() of a gauge the process keeps, made at the first
// reading; a forked child makes its own at its first (what it maps is its
// own, and it may have been moved into another cgroup before it reads).
std::optional<size_t> process_memory_left();

// What RLIMIT_AS leaves. `capped` is false where no limit is set; `left` is
// the limit less what the process maps now (the first field of
// /proc/self/statm under `root`), 0 once it is spent, nothing where the
// mapping cannot be read: memory_left then ignores the limit, while a thread
// count must assume none is left.
struct AddressSpaceLeft {
  bool capped = false;
  std::optional<size_t> left;
};
AddressSpaceLeft address_space_left(const std::string& root = "");

}  // namespace Korvo3::parallel
