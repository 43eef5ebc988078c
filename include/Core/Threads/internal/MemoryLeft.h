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
// (MemAvailable in /proc/meminfo). The cgroups are those /proc/self/cgroup
// names, read where they are mounted by convention: memory.max and
// memory.current under /sys/fs/cgroup for the unified hierarchy,
// memory.limit_in_bytes and memory.usage_in_bytes under
// /sys/fs/cgroup/memory for the v1 controller; inside a namespace the
// folders below the mount are missing and the mount's own files hold the
// limit. A file that is missing, or holds anything but a number ("max"), limits
// nothing; nothing is returned where nothing limits.
// Every path is taken under `root`: empty for this machine, a folder
// standing in for it in tests.
std::optional<size_t> memory_left(const std::string& root = "");

}  // namespace Korvo3::parallel
