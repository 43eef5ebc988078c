#include "Core/Threads/internal/ThreadHeadroom.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>

#include "Core/Threads/internal/CgroupLevels.h"
#include "Core/Threads/internal/MemoryLeft.h"
#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {
namespace {

// The number after `key` at the start of a line of `text` (/proc's
// "Key:\tvalue" lines), or -1.
int64_t field(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    int64_t value = -1;
    std::from_chars(line.data(), line.data() + line.size(), value);
    return value;
  }
  return -1;
}

// Every task of the system: the total of /proc/loadavg's "runnable/total";
// -1 where it cannot be read.
int64_t system_tasks() {
  std::string text;
  if (!read_whole_file("/proc/loadavg", text)) return -1;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return -1;
  int64_t total = -1;
  std::from_chars(text.data() + slash + 1, text.data() + text.size(), total);
  return total;
}

// The tasks RLIMIT_NPROC leaves, at most `enough`.
int64_t tasks_left_for_user(int64_t enough) {
  rlimit tasks{};
  if (getrlimit(RLIMIT_NPROC, &tasks) != 0 || tasks.rlim_cur == RLIM_INFINITY) return enough;
  const int64_t limit = int64_t(std::min<rlim_t>(tasks.rlim_cur, INT64_MAX / 2));
  // The system's total bounds the user's: a scan of /proc only where that
  // does not leave enough.
  const int64_t all = system_tasks();
  if (all >= 0 && limit - all - kSpareTasks >= enough) return enough;
  return limit - tasks_of_user(getuid()) - kSpareTasks;
}

// The threads whose stacks fit in a quarter of the address space left.
int64_t stacks_left(int64_t enough, int64_t stack_bytes) {
  const AddressSpaceLeft space = address_space_left();
  if (!space.capped) return enough;
  if (!space.left) return 0;
  return int64_t(std::min<size_t>(*space.left, INT64_MAX / 2)) / 4 / std::max<int64_t>(1, stack_bytes);
}

}  // namespace

int64_t tasks_of_user(uid_t uid, const std::string& root) {
  DIR* const listing = opendir((root + "/proc").c_str());
  if (listing == nullptr) return 0;
  int64_t count = 0;
  std::string path, text;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    path = root + "/proc/" + entry->d_name + "/status";
    if (!read_whole_file(path.c_str(), text)) continue;  // ended meanwhile
    if (field(text, "Uid:") != int64_t(uid)) continue;
    count += std::max<int64_t>(1, field(text, "Threads:"));
  }
  closedir(listing);
  return count;
}

std::optional<int64_t> pids_left(const std::string& root) {
  std::optional<int64_t> left;
  for (const CgroupLevel& level : cgroup_levels("pids", root)) {
    const std::optional<std::vector<std::string>> max = cgroup_file_words(level.folder + "/pids.max");
    const std::optional<std::vector<std::string>> current = cgroup_file_words(level.folder + "/pids.current");
    int64_t most = 0, used = 0;
    // "max": no limit at this level; a level that cannot be read limits nothing.
    if (!max || max->size() != 1 || !parse_whole_int(max->front(), most)) continue;
    if (!current || current->size() != 1 || !parse_whole_int(current->front(), used)) continue;
    left = std::min(left.value_or(INT64_MAX), most - used);
  }
  return left;
}

int startable_threads(int enough, int64_t stack_bytes) {
  int64_t startable = std::min<int64_t>(enough, tasks_left_for_user(enough));
  if (startable > 0) {
    if (const std::optional<int64_t> cgroup = pids_left()) startable = std::min(startable, *cgroup - kSpareTasks);
  }
  if (startable > 0) startable = std::min(startable, stacks_left(enough, stack_bytes));
  return int(std::max<int64_t>(0, startable));
}

}  // namespace Korvo3::parallel
