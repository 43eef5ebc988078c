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
// A cgroup limit from here on limits nothing a machine holds.
constexpr size_t kNoLimit = size_t{1} << 62;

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

// The start of a kept file, where it is shorter than `size`: the kernel's
// short files (a number, statm's few) whole.
template <size_t size>
std::optional<std::string_view> short_text(const KeptFile& file, char (&buffer)[size]) {
  const std::optional<size_t> got = file.read_start(buffer, size);
  if (!got || *got == 0 || *got == size) return std::nullopt;
  return std::string_view(buffer, *got);
}

void tighten(std::optional<size_t>& least, std::optional<size_t> value) {
  if (value && (!least || *value < *least)) least = value;
}

// "MemAvailable:   20386044 kB" in meminfo's text.
std::optional<size_t> available_in(std::string_view text) {
  constexpr std::string_view kName = "MemAvailable:";
  const size_t at = text.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at + kName.size());
  const size_t end = line.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  line = line.substr(0, end);
  const size_t unit = line.rfind("kB");
  if (unit == std::string_view::npos) return std::nullopt;
  const std::optional<size_t> kib = number_in(line.substr(0, unit));
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

std::optional<size_t> mapped_in(std::string_view statm) {
  const std::optional<size_t> pages = number_in(statm.substr(0, statm.find(' ')));
  if (!pages) return std::nullopt;
  return *pages * size_t(sysconf(_SC_PAGESIZE));
}

// What an address-space limit of `cap` bytes leaves beside `mapped`.
size_t beside(rlim_t cap, size_t mapped) { return cap > mapped ? size_t(cap) - mapped : 0; }

}  // namespace

AddressSpaceLeft address_space_left(const std::string& root) {
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return {};
  std::string text;
  if (!read_small_file((root + "/proc/self/statm").c_str(), text, kFileLimit)) return {true, std::nullopt};
  const std::optional<size_t> mapped = mapped_in(text);
  if (!mapped) return {true, std::nullopt};
  return {true, beside(space.rlim_cur, *mapped)};
}

std::optional<size_t> memory_left(const std::string& root) { return MemoryGauge(root).left(); }

// Each level of the process's memory cgroups that a mount shows and that
// sets a limit: a parent's limit binds its children.
MemoryGauge::MemoryGauge(const std::string& root)
    : m_root(root), m_meminfo(root + "/proc/meminfo"), m_statm(root + "/proc/self/statm") {
  for (const CgroupLevel& level : cgroup_levels("memory", root)) {
    const char* limit = level.unified ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usage = level.unified ? "/memory.current" : "/memory.usage_in_bytes";
    // "max", or v1's page-rounded 2^63 - 1: no limit.
    const std::optional<size_t> bound = file_number(level.folder + limit);
    if (bound && *bound < kNoLimit) m_levels.push_back({*bound, KeptFile(level.folder + usage)});
  }
}

std::optional<size_t> MemoryGauge::left_to_touch() const {
  std::optional<size_t> least;
  for (const Level& level : m_levels) {
    char buffer[64];
    const std::optional<std::string_view> text = short_text(level.usage, buffer);
    const std::optional<size_t> used = text ? number_in(*text) : std::nullopt;
    if (used) tighten(least, level.limit > *used ? level.limit - *used : 0);
  }
  // MemAvailable is meminfo's third line; a text that holds it further on
  // is read whole.
  char start[512];
  const std::optional<size_t> got = m_meminfo.read_start(start, sizeof start);
  std::optional<size_t> available = got ? available_in(std::string_view(start, *got)) : std::nullopt;
  if (!available && got && *got == sizeof start) {
    std::string text;
    if (read_small_file((m_root + "/proc/meminfo").c_str(), text, kFileLimit)) available = available_in(text);
  }
  tighten(least, available);
  return least;
}

std::optional<size_t> MemoryGauge::left() const {
  std::optional<size_t> least = left_to_touch();
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return least;
  char buffer[128];
  const std::optional<std::string_view> statm = short_text(m_statm, buffer);
  const std::optional<size_t> mapped = statm ? mapped_in(*statm) : std::nullopt;
  if (mapped) tighten(least, beside(space.rlim_cur, *mapped));
  return least;
}

}  // namespace Korvo3::parallel
