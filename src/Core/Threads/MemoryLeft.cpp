#include "Core/Threads/internal/MemoryLeft.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

#include "Core/Threads/internal/CgroupLevels.h"
#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/PublishedGrants.h"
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

// The start of a kept file, where it is shorter than `size`: the kernel's
// short files (a number, statm's few) whole.
template <size_t size>
std::optional<std::string_view> short_text(const KeptFile& file, char (&buffer)[size]) {
  const std::optional<size_t> got = file.read_start(buffer, size);
  if (!got || *got == 0 || *got == size) return std::nullopt;
  return std::string_view(buffer, *got);
}

// The value of the line "<name> <number>" in a memory.stat text.
std::optional<size_t> stat_field(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ')
      return number_in(line.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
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

namespace {

struct AccountOfGeneration {
  uint64_t generation;
  MemoryAccount account;
};

// Never destroyed: threads may read it, and grants end, while the process
// exits. An account replaced after a fork stays too (its files are the
// parent's, and grants the forking thread holds end on it), one per
// generation at most.
std::atomic<AccountOfGeneration*> g_process_account{nullptr};

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A reading serves requests without another for this long, and for
// requests of this part of what it left, at most.
constexpr int64_t kReadingLife = 10'000'000;
constexpr size_t kReadingShare = 16;

}  // namespace

MemoryAccount& process_memory_account() {
  const uint64_t generation = fork_generation();
  AccountOfGeneration* current = g_process_account.load(std::memory_order_acquire);
  AccountOfGeneration* made = nullptr;
  while (current == nullptr || current->generation != generation) {
    if (made == nullptr) made = new AccountOfGeneration{generation, MemoryAccount()};
    if (g_process_account.compare_exchange_weak(current, made, std::memory_order_acq_rel)) std::swap(current, made);
  }
  // Another thread's account was stored first, or ours (`made` now the one
  // it replaced, the parent's, which stays).
  if (made != nullptr && made->generation == generation) delete made;
  return current->account;
}

std::optional<size_t> process_memory_left() { return process_memory_account().left(); }

MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept
    : m_account(std::exchange(other.m_account, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept {
  if (this != &other) {
    release();
    m_account = std::exchange(other.m_account, nullptr);
    m_bytes = std::exchange(other.m_bytes, 0);
  }
  return *this;
}

void MemoryGrant::release() noexcept {
  if (m_account != nullptr && m_bytes > 0) m_account->m_outstanding.fetch_sub(m_bytes, std::memory_order_relaxed);
  m_account = nullptr;
  m_bytes = 0;
}

MemoryAccount::MemoryAccount(const std::string& root) : m_gauge(root), m_this_machine(root.empty()) {}

std::optional<size_t> MemoryAccount::read_locked(Reach reach, int64_t now) {
  std::optional<size_t> read = reach == Reach::touch ? m_gauge.left_to_touch() : m_gauge.left();
  // Other processes' published grants are taken as this process's own are.
  if (read) *read -= std::min(*read, outstanding());
  if (read && m_this_machine) *read -= std::min(*read, published_by_others());
  m_readings[int(reach)] = {now, read, m_granted_total};
  return read;
}

std::optional<size_t> MemoryAccount::left(Reach reach) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return read_locked(reach, steady_ns());
}

MemoryAnswer MemoryAccount::ask(size_t bytes, size_t spare, Reach reach) {
  const size_t wanted = bytes > SIZE_MAX - spare ? SIZE_MAX : bytes + spare;
  const std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t now = steady_ns();
  const Reading& last = m_readings[int(reach)];
  // Every grant since the reading counts as taken, written or not.
  const uint64_t since = m_granted_total - last.granted_before;
  const bool recent = last.at != 0 && now - last.at < kReadingLife;
  const size_t share = last.left ? *last.left / kReadingShare : SIZE_MAX;
  const bool far_below = since <= share && wanted <= share - since;
  const std::optional<size_t> left = recent && far_below ? std::nullopt : read_locked(reach, now);
  // Refused, what is left beside the spare: less than the bytes asked.
  if (left && wanted > *left) return {MemoryGrant(), *left - std::min(*left, spare)};
  m_granted_total += bytes;
  m_outstanding.fetch_add(bytes, std::memory_order_relaxed);
  return {MemoryGrant(this, bytes), std::nullopt};
}

// Each level of the process's memory cgroups that a mount shows: a
// parent's limit binds its children. Its limit is read at each reading as
// its usage is, so that a limit set or lowered while a process runs is seen.
MemoryGauge::MemoryGauge(const std::string& root)
    : m_root(root), m_meminfo(root + "/proc/meminfo"), m_statm(root + "/proc/self/statm") {
  for (const CgroupLevel& level : cgroup_levels("memory", root)) {
    const char* limit = level.unified ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usage = level.unified ? "/memory.current" : "/memory.usage_in_bytes";
    KeptFile bound(level.folder + limit);
    if (bound.is_open())
      m_levels.push_back(
          {std::move(bound), KeptFile(level.folder + usage), KeptFile(level.folder + "/memory.stat"), level.unified});
  }
}

// The level's clean file cache (its hierarchy's, as v1's usage counts it):
// active and inactive, less what is dirty or under writeback. The kernel
// takes it back before it refuses memory, active pages after it has made
// them inactive. 0 where memory.stat cannot be read. Read into the heap: the
// file takes some kilobytes, and a caller's thread may have little stack.
size_t MemoryGauge::reclaimable(const Level& level) {
  constexpr size_t kStatLimit = size_t{1} << 14;
  if (!level.stat.is_open()) return 0;
  std::string text(kStatLimit, '\0');
  const std::optional<size_t> got = level.stat.read_start(text.data(), text.size());
  if (!got || *got == 0 || *got == text.size()) return 0;
  text.resize(*got);
  return clean_file_cache(text, level.unified);
}

size_t clean_file_cache(std::string_view stat, bool unified) {
  static constexpr std::string_view kUnified[] = {"active_file", "inactive_file", "file_dirty", "file_writeback"};
  static constexpr std::string_view kV1[] = {"total_active_file", "total_inactive_file", "total_dirty",
                                             "total_writeback"};
  const std::string_view* names = unified ? kUnified : kV1;
  size_t values[4] = {};
  for (size_t k = 0; k < 4; ++k) values[k] = stat_field(stat, names[k]).value_or(0);
  const size_t cache = values[0] > SIZE_MAX - values[1] ? SIZE_MAX : values[0] + values[1];
  const size_t unclean = values[2] > SIZE_MAX - values[3] ? SIZE_MAX : values[2] + values[3];
  return cache - std::min(cache, unclean);
}

std::optional<size_t> MemoryGauge::left_to_touch() const {
  std::optional<size_t> least;
  for (const Level& level : m_levels) {
    char buffer[64];
    // "max", or v1's page-rounded 2^63 - 1: no limit.
    const std::optional<std::string_view> bound_text = short_text(level.limit, buffer);
    const std::optional<size_t> bound = bound_text ? number_in(*bound_text) : std::nullopt;
    if (!bound || *bound >= kNoLimit) continue;
    // A level whose usage cannot be read still leaves no more than its limit.
    const std::optional<std::string_view> text = short_text(level.usage, buffer);
    const std::optional<size_t> used = text ? number_in(*text) : std::nullopt;
    tighten(least, !used ? *bound : *bound - std::min(*bound, *used - std::min(*used, reclaimable(level))));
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
