#include "Core/Threads/internal/MemoryLeft.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "Core/Threads/internal/CgroupLevels.h"
#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {
namespace {

// The kernel's files here are a number or two per line; meminfo's fields
// take a few kilobytes.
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

// Each level of the process's memory cgroups that a mount shows: a parent's
// limit binds its children.
std::optional<size_t> cgroup_left(const std::string& root) {
  std::optional<size_t> least;
  for (const CgroupLevel& level : cgroup_levels("memory", root)) {
    const char* limit = level.unified ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usage = level.unified ? "/memory.current" : "/memory.usage_in_bytes";
    tighten(least, headroom(level.folder + limit, level.folder + usage));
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

}  // namespace

AddressSpaceLeft address_space_left(const std::string& root) {
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return {};
  std::string text;
  if (!read_small_file((root + "/proc/self/statm").c_str(), text, kFileLimit)) return {true, std::nullopt};
  const std::optional<size_t> pages = number_in(std::string_view(text).substr(0, text.find(' ')));
  if (!pages) return {true, std::nullopt};
  const size_t mapped = *pages * size_t(sysconf(_SC_PAGESIZE));
  return {true, space.rlim_cur > mapped ? size_t(space.rlim_cur) - mapped : 0};
}

std::optional<size_t> memory_left(const std::string& root) {
  std::optional<size_t> least;
  tighten(least, address_space_left(root).left);
  tighten(least, cgroup_left(root));
  tighten(least, available_memory(root));
  return least;
}

}  // namespace Korvo3::parallel
