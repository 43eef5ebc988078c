#pragma once
// How much memory this process may still take: what its limits and the
// machine leave, so that work that can trade memory for time (states kept
// rather than made again, a larger road) holds what fits where it runs
// rather than a fixed amount.

#include <cstddef>
#include <optional>
#include <string>

namespace Korvo3::parallel {

// Bytes this process may still allocate: the least of what its address-space
// limit leaves beside what it maps, what its memory cgroup and each ancestor
// leave beside what they hold, and the machine's available memory
// (MemAvailable in /proc/meminfo). The cgroups' levels are those
// cgroup_levels("memory") finds (CgroupLevels.h): memory.max and
// memory.current for the unified hierarchy, memory.limit_in_bytes and
// memory.usage_in_bytes for the v1 controller. A file that is missing, or
// holds anything but a number ("max"), limits nothing; nothing is returned
// where nothing limits.
// Every path is taken under `root`: empty for this machine, a folder
// standing in for it in tests.
std::optional<size_t> memory_left(const std::string& root = "");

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
