#pragma once
// How many cores a CPU quota lets this process use. A container's CPU limit
// (`docker run --cpus=2`, a Kubernetes CPU limit) leaves every CPU in the
// affinity mask and grants CPU time instead, a quota per period of the
// process's cgroup: a team of one thread per CPU spends the quota in a
// fraction of each period and then waits, throttled, for the rest of it.
//
// The quota is read where the kernel keeps it, for the process's cgroup and
// each of its ancestors up to the root of the mounted hierarchy (a parent's
// limit binds its children): cpu.max in the unified (v2) hierarchy, "max"
// for none; cpu.cfs_quota_us over cpu.cfs_period_us in the v1 `cpu`
// controller's, -1 for none. The tightest limit wins. The cgroup is named in
// /proc/self/cgroup and its hierarchy's mount found in /proc/self/mountinfo;
// inside a container with a cgroup namespace the process's cgroup is the
// root of what is mounted, and its limit is in the root's files.

#include <cstdint>
#include <optional>
#include <string>

namespace Korvo3::parallel {

// The whole cores that `quota` of CPU time per `period` allows: rounded up,
// at least 1; nothing unless both are positive.
std::optional<int> quota_cores(int64_t quota, int64_t period);

// The whole cores the quotas over this process allow; nothing where no
// quota applies or none can be read. A level whose files are missing,
// unreadable or malformed limits nothing, and so does one whose files are
// not small regular files: a quota file is read only up to 64 bytes, and
// never waited on (a FIFO, a device put in its place). Every path read (the two
// /proc/self files and the mount points listed there) is taken under `root`:
// empty for this machine, a folder standing in for it in tests.
std::optional<int> cpu_quota_cores(const std::string& root = "");

}  // namespace Korvo3::parallel
