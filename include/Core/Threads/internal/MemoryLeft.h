#pragma once
// How much memory this process may still take: what its limits and the
// machine leave, so that work that can trade memory for time (states kept
// rather than made again, a larger road) holds what fits where it runs
// rather than a fixed amount.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Threads/internal/WholeFile.h"

namespace Korvo3::parallel {

// Bytes this process may still allocate: the least of what its address-space
// limit leaves beside what it maps, what its memory cgroup and each ancestor
// leave beside what they hold (their usage less the clean file cache that
// memory.stat counts, active and inactive less dirty and under writeback,
// which the kernel takes back before it refuses memory), and the machine's
// available memory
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

class MemoryAccount;

// Bytes an account granted that the memory its gauge reads may not hold yet:
// counted as taken from the grant until the grant ends, which its holder
// lets happen once it has written them (the kernel charges a page when it is
// first written, not when it is allocated).
class MemoryGrant {
 public:
  MemoryGrant() = default;
  MemoryGrant(MemoryGrant&& other) noexcept;
  MemoryGrant& operator=(MemoryGrant&& other) noexcept;
  ~MemoryGrant() {
    if (m_account != nullptr) release();
  }
  void release() noexcept;

 private:
  friend class MemoryAccount;
  MemoryGrant(MemoryAccount* account, size_t bytes) : m_account(account), m_bytes(bytes) {}
  MemoryAccount* m_account = nullptr;
  size_t m_bytes = 0;
};

// Whether memory was granted, and where it was not, what was left.
struct MemoryAnswer {
  MemoryGrant grant;
  std::optional<size_t> left_short;  // set where refused
  explicit operator bool() const { return !left_short; }
};

// A gauge and the bytes it granted that its readings may not show yet.
// Threads that allocate together each see what the others were granted:
// every request is compared with the reading less the grants outstanding,
// and granted in the same step. A request far below the room of a recent
// reading (a sixteenth of it, counting every grant since, within 10 ms) is
// granted from that reading: a reading costs some microseconds, and is
// then kept below 2% of what writing the smallest request it guards
// (4 MiB) costs. Other processes under the same limits see this one's
// memory as it is written: callers that take much in steps ask again at each
// step, beside a spare, and a grant written over a long while is published
// to them (PublishedGrants.h); the account of this machine (an empty root)
// counts what they published as taken.
class MemoryAccount {
 public:
  explicit MemoryAccount(const std::string& root = "");

  enum class Reach { allocate, touch };
  // `bytes` more, leaving `spare`: granted where they fit what is left
  // (MemoryGauge::left, or left_to_touch for `touch`), less the grants
  // outstanding; else what is left beside the spare.
  MemoryAnswer ask(size_t bytes, size_t spare = 0, Reach reach = Reach::allocate);
  // A fresh reading less the grants outstanding.
  std::optional<size_t> left(Reach reach = Reach::allocate);
  size_t outstanding() const { return m_outstanding.load(std::memory_order_relaxed); }

 private:
  friend class MemoryGrant;
  struct Reading {
    int64_t at = 0;  // steady clock, ns; 0: none
    std::optional<size_t> left;
    uint64_t granted_before = 0;
  };
  std::optional<size_t> read_locked(Reach reach, int64_t now);

  MemoryGauge m_gauge;
  bool m_this_machine;  // readings less the grants other processes published (PublishedGrants.h)
  std::mutex m_mutex;
  Reading m_readings[2];
  uint64_t m_granted_total = 0;
  std::atomic<size_t> m_outstanding{0};
};

// The account the process keeps, made at its first use; a forked child
// makes its own at its first (what it maps is its own, it holds none of
// the parent's grants, and it may have been moved into another cgroup).
MemoryAccount& process_memory_account();

// process_memory_account().left().
std::optional<size_t> process_memory_left();

// The clean file cache a memory.stat text counts (`unified`: the unified
// hierarchy's names, else v1's hierarchy totals): active and inactive file
// pages less the dirty ones and those under writeback.
size_t clean_file_cache(std::string_view stat, bool unified);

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
