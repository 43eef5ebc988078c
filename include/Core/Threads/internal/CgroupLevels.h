#pragma once
// Where the kernel keeps a cgroup controller's limits for this process: the
// folders of its cgroup and of each ancestor up to the root of the mounted
// hierarchy (a parent's limit binds its children), in the unified (v2)
// hierarchy and in the v1 hierarchy of the controller. The cgroup is named
// in /proc/self/cgroup and its hierarchy's mount found in
// /proc/self/mountinfo; inside a container with a cgroup namespace the
// process's cgroup is the root of what is mounted, and its limit is in the
// root's files. Mounts that other mounts hide are skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvo3::parallel {

struct CgroupLevel {
  bool unified = false;  // the v2 hierarchy, else the controller's v1 one
  std::string folder;
};

// Every level that limits this process for `v1_controller` ("cpu", "pids"),
// from its own cgroup up; none where the listings cannot be read. Every path
// read is taken under `root`: empty for this machine, a folder standing in
// for it in tests.
std::vector<CgroupLevel> cgroup_levels(std::string_view v1_controller, const std::string& root = "");

// The whitespace-separated words of a limit file the kernel writes as one
// short line: nothing where it is not a regular file of at most `limit`
// bytes (a FIFO or a device put in its place is neither waited on nor read
// through).
std::optional<std::vector<std::string>> cgroup_file_words(const std::string& path, size_t limit = 64);

// `text`, all of it, as a decimal integer.
bool parse_whole_int(std::string_view text, int64_t& value);

}  // namespace Korvo3::parallel
