#include "Core/Threads/internal/MemoryLeft.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {
namespace {

// The kernel's files here are a number or two per line; the listings grow
// with the cgroups and the meminfo fields, a few kilobytes.
constexpr size_t kFileLimit = size_t{1} << 16;

// A whole decimal number between blanks, nothing else.
std::optional<size_t> number_in(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return std::nullopt;
  text = text.substr(start, text.find_last_not_of(kSpace) + 1 - start);
  size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<size_t> file_number(const std::string& path) {
  std::string text;
  if (!read_small_file(path.c_str(), text, kFileLimit)) return std::nullopt;
  return number_in(text);  // "max": no limit
}

void tighten(std::optional<size_t>& least, std::optional<size_t> value) {
  if (value && (!least || *value < *least)) least = value;
}

// A limit less what is held, where both can be read; 0 once it is spent.
std::optional<size_t> headroom(const std::string& limit_file, const std::string& usage_file) {
  const std::optional<size_t> limit = file_number(limit_file);
  const std::optional<size_t> used = file_number(usage_file);
  if (!limit || !used) return std::nullopt;
  return *limit > *used ? *limit - *used : 0;
}

// The cgroup named on each line of /proc/self/cgroup ("0::path" for the
// unified hierarchy, "N:memory:path" for the v1 controller), and each of its
// ancestors: inside a namespace the folders below the mount are missing and
// the mount's own files, the root's, hold the limit.
std::optional<size_t> cgroup_left(const std::string& root) {
  std::string text;
  if (!read_small_file((root + "/proc/self/cgroup").c_str(), text, kFileLimit)) return std::nullopt;
  std::optional<size_t> least;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) continue;
    const bool unified = line.substr(0, first) == "0" && controllers.empty();
    const bool v1 = controllers == "memory" || controllers.starts_with("memory,") ||
                    controllers.find(",memory") != std::string_view::npos;
    if (!unified && !v1) continue;
    const std::string mount = root + (unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory");
    const char* limit = unified ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usage = unified ? "/memory.current" : "/memory.usage_in_bytes";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
      const std::string folder = mount + (path == "/" ? "" : path);
      tighten(least, headroom(folder + limit, folder + usage));
      if (path == "/") break;
      path.erase(std::max<size_t>(path.rfind('/'), 1));
    }
  }
  return least;
}

std::optional<size_t> available_memory(const std::string& root) {
  std::string text;
  if (!read_small_file((root + "/proc/meminfo").c_str(), text, kFileLimit)) return std::nullopt;
  const size_t at = text.find("MemAvailable:");
  if (at == std::string::npos) return std::nullopt;
  // "MemAvailable:   20386044 kB"
  constexpr size_t kName = sizeof("MemAvailable:") - 1;
  std::string_view line = std::string_view(text).substr(at + kName);
  line = line.substr(0, line.find('\n'));
  const size_t unit = line.rfind("kB");
  if (unit == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> kib = number_in(line.substr(0, unit));
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

// The address-space limit less what the process maps now (the first field
// of statm, in pages).
std::optional<size_t> address_space_left(const std::string& root) {
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::string text;
  if (!read_small_file((root + "/proc/self/statm").c_str(), text, kFileLimit)) return std::nullopt;
  const std::optional<size_t> pages = number_in(std::string_view(text).substr(0, text.find(' ')));
  if (!pages) return std::nullopt;
  const size_t mapped = *pages * size_t(sysconf(_SC_PAGESIZE));
  return space.rlim_cur > mapped ? size_t(space.rlim_cur) - mapped : 0;
}

}  // namespace

std::optional<size_t> memory_left(const std::string& root) {
  std::optional<size_t> least;
  tighten(least, address_space_left(root));
  tighten(least, cgroup_left(root));
  tighten(least, available_memory(root));
  return least;
}

}  // namespace Korvo3::parallel
