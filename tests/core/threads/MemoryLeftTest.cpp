// The memory a process may still take: the least of what its address-space
// limit, its memory cgroups (either hierarchy, the process's own and each
// ancestor) and the machine's available memory leave. Each case lays out the
// files, the mount listing among them, in a temporary folder that stands in
// for the machine; the limit on the address space is set in a child.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Threads/internal/MemoryLeft.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using Korvo3::parallel::memory_left;
using Korvo3::parallel::MemoryGauge;

constexpr size_t kMiB = size_t{1} << 20;

struct Case {
  std::string name;
  std::map<std::string, std::string> files;
  std::optional<size_t> left;
};

std::string meminfo(size_t available_kib) {
  return "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   " +
         std::to_string(available_kib) + " kB\nBuffers:          10000 kB\n";
}

// mountinfo listings as the kernel writes them: the unified hierarchy on
// /sys/fs/cgroup, or v1 controllers on a tmpfs there.
const std::string kRootFs = "22 1 0:22 / / rw - ext4 /dev/root rw\n";
const std::string kUnifiedMounts = kRootFs + "30 22 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
const std::string kV1Mounts = kRootFs +
                              "32 22 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
                              "33 32 0:33 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,pids\n"
                              "34 32 0:34 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

std::vector<Case> cases() {
  const std::string u = "/sys/fs/cgroup";
  const std::string v1 = "/sys/fs/cgroup/memory";
  const std::string listing = "/proc/self/mountinfo";
  return {
      {"nothing readable", {}, std::nullopt},
      {"available memory alone", {{"/proc/meminfo", meminfo(4096)}}, 4 * kMiB},
      {"v2, the process's cgroup",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a/b\n"}, {u + "/a/b/memory.max", "1000000\n"},
        {u + "/a/b/memory.current", "400000\n"}, {"/proc/meminfo", meminfo(4096)}},
       600000},
      {"v2, an ancestor's tighter",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a/b\n"}, {u + "/a/b/memory.max", "max\n"},
        {u + "/a/b/memory.current", "10\n"}, {u + "/a/memory.max", "5000000\n"},
        {u + "/a/memory.current", "4000000\n"}},
       1000000},
      {"v2, max everywhere: available memory",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "max\n"},
        {u + "/a/memory.current", "10\n"}, {"/proc/meminfo", meminfo(1024)}},
       kMiB},
      {"v2, in a namespace: the mount's own files",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/\n"}, {u + "/memory.max", "3000000\n"},
        {u + "/memory.current", "1000000\n"}},
       2000000},
      {"v2, more held than the limit",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "100\n"},
        {u + "/a/memory.current", "200\n"}},
       0},
      {"v1, the process's cgroup and its parent",
       {{listing, kV1Mounts},
        {"/proc/self/cgroup", "5:pids:/x\n4:memory:/a/b\n0::/\n"},
        {v1 + "/a/b/memory.limit_in_bytes", "9000000\n"},
        {v1 + "/a/b/memory.usage_in_bytes", "1000000\n"},
        {v1 + "/a/memory.limit_in_bytes", "3000000\n"},
        {v1 + "/a/memory.usage_in_bytes", "2500000\n"},
        {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "/memory.usage_in_bytes", "5000000\n"}},
       500000},
      {"v1, a controller list",
       {{listing, kV1Mounts}, {"/proc/self/cgroup", "4:cpu,memory:/a\n"}, {v1 + "/a/memory.limit_in_bytes", "700\n"},
        {v1 + "/a/memory.usage_in_bytes", "200\n"}},
       500},
      {"v2, a limit whose usage cannot be read leaves no more than itself",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "100\n"},
        {"/proc/meminfo", meminfo(2048)}},
       100},
      {"v1, a limit whose usage cannot be read leaves no more than itself",
       {{listing, kV1Mounts}, {"/proc/self/cgroup", "4:memory:/a/b\n"}, {v1 + "/a/b/memory.limit_in_bytes", "9000\n"},
        {v1 + "/a/memory.limit_in_bytes", "7000\n"}, {v1 + "/a/memory.usage_in_bytes", "garbage\n"},
        {"/proc/meminfo", meminfo(2048)}},
       7000},
      {"v2, the clean file cache, active and inactive, is taken back before memory is refused",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "1000000\n"},
        {u + "/a/memory.current", "900000\n"},
        {u + "/a/memory.stat", "anon 100000\nfile 800000\nactive_file 300000\ninactive_file 500000\n"}},
       900000},
      {"v2, dirty pages and pages under writeback are not clean",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "1000000\n"},
        {u + "/a/memory.current", "900000\n"},
        {u + "/a/memory.stat", "anon 100000\nfile 800000\nactive_file 300000\ninactive_file 500000\n"
                               "file_mapped 1000\nfile_dirty 150000\nfile_writeback 50000\n"}},
       700000},
      {"v2, a file read twice: all of it active",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "2000000000\n"},
        {u + "/a/memory.current", "1820000000\n"},
        {u + "/a/memory.stat", "anon 400000000\nfile 1360000000\nactive_file 1360000000\ninactive_file 0\n"}},
       1540000000},
      {"v2, more dirty than cached counts nothing",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "1000\n"},
        {u + "/a/memory.current", "900\n"},
        {u + "/a/memory.stat", "active_file 100\ninactive_file 100\nfile_dirty 150\nfile_writeback 150\n"}},
       100},
      {"v1, the hierarchy's inactive file cache, not the level's own",
       {{listing, kV1Mounts}, {"/proc/self/cgroup", "4:memory:/a\n"}, {v1 + "/a/memory.limit_in_bytes", "1000000\n"},
        {v1 + "/a/memory.usage_in_bytes", "900000\n"},
        {v1 + "/a/memory.stat", "cache 800000\ninactive_file 100\ntotal_cache 800000\ntotal_inactive_file 400000\n"}},
       500000},
      {"v1, the hierarchy's clean file cache: active and inactive less dirty and writeback",
       {{listing, kV1Mounts}, {"/proc/self/cgroup", "4:memory:/a\n"}, {v1 + "/a/memory.limit_in_bytes", "1000000\n"},
        {v1 + "/a/memory.usage_in_bytes", "900000\n"},
        {v1 + "/a/memory.stat", "cache 800000\nactive_file 9\ninactive_file 9\ndirty 9\nwriteback 9\n"
                                "total_cache 800000\ntotal_active_file 300000\ntotal_inactive_file 400000\n"
                                "total_dirty 60000\ntotal_writeback 40000\n"}},
       700000},
      {"a stat without the field, or cache beyond the usage",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a/b\n"}, {u + "/a/memory.max", "1000\n"},
        {u + "/a/memory.current", "600\n"}, {u + "/a/memory.stat", "anon 600\ninactive_filez 500\n"},
        {u + "/a/b/memory.max", "5000\n"}, {u + "/a/b/memory.current", "300\n"},
        {u + "/a/b/memory.stat", "inactive_file 900\n"}},
       400},
      {"garbage limits nothing",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "lots\n"},
        {u + "/a/memory.current", "1 2\n"}, {"/proc/meminfo", "MemAvailable: many kB\n"}},
       std::nullopt},
      {"a cgroup above the namespace's root",
       {{listing, kUnifiedMounts}, {"/proc/self/cgroup", "0::/../x\n"}, {"/sys/fs/x/memory.max", "100\n"},
        {"/sys/fs/x/memory.current", "0\n"}},
       std::nullopt},
      {"v2 mounted elsewhere",
       {{listing, kRootFs + "30 22 0:30 / /run/cg rw - cgroup2 cgroup2 rw\n"}, {"/proc/self/cgroup", "0::/a\n"},
        {"/run/cg/a/memory.max", "900\n"}, {"/run/cg/a/memory.current", "100\n"}},
       800},
      {"v2, a tmpfs over the hierarchy hides it",
       {{listing, kUnifiedMounts + "40 30 0:40 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"},
        {"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "900\n"}, {u + "/a/memory.current", "100\n"}},
       std::nullopt},
      {"no mountinfo: no cgroup is found",
       {{"/proc/self/cgroup", "0::/a\n"}, {u + "/a/memory.max", "900\n"}, {u + "/a/memory.current", "100\n"}},
       std::nullopt},
  };
}

TEST(MemoryLeft, TheTightestLimitWins) {
  const fs::path base = fs::temp_directory_path() / ("memory_left_" + std::to_string(getpid()));
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    for (const auto& [path, text] : c.files) {
      const fs::path file = base / path.substr(1);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
    fs::create_directories(base);
    // No case has a statm: an address-space limit of the test program's own
    // limits nothing here.
    EXPECT_EQ(memory_left(base.string()), c.left);
  }
  fs::remove_all(base);
}

// A gauge finds the files once and reads them on each reading: each level's
// limit and what it holds, and the machine's available memory, as they
// change: a limit set or lowered after the gauge was made counts.
TEST(MemoryLeft, AGaugeReadsWhatIsHeldEachTime) {
  const fs::path base = fs::temp_directory_path() / ("memory_gauge_" + std::to_string(getpid()));
  fs::remove_all(base);
  auto write = [&](const std::string& path, const std::string& text) {
    const fs::path file = base / path.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  const std::string u = "/sys/fs/cgroup/a";
  write("/proc/self/mountinfo", kUnifiedMounts);
  write("/proc/self/cgroup", "0::/a/b\n");
  write(u + "/b/memory.max", "max\n");
  write(u + "/b/memory.current", "10\n");
  write(u + "/memory.max", "1000000\n");
  write(u + "/memory.current", "400000\n");
  write("/proc/meminfo", meminfo(4096));
  const MemoryGauge gauge(base.string());
  struct Step {
    std::string file, text;
    std::optional<size_t> left;
  };
  const std::vector<Step> steps = {
      {u + "/memory.current", "400000\n", 600000},
      {u + "/memory.current", "900000\n", 100000},
      {u + "/memory.current", "1200000\n", 0},
      {u + "/memory.current", "100\n", 999900},
      {"/proc/meminfo", meminfo(500), 512000},
      {u + "/memory.current", "not a number\n", 512000},
      {u + "/memory.current", "100000\n", 512000},
      {u + "/memory.max", "300000\n", 200000},
      {u + "/memory.max", "max\n", 512000},
      {u + "/b/memory.max", "50000\n", 49990},
      {u + "/b/memory.current", "unreadable\n", 50000},
      {u + "/b/memory.max", "max\n", 512000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.file + ": " + step.text);
    write(step.file, step.text);
    EXPECT_EQ(gauge.left(), step.left);
    EXPECT_EQ(gauge.left_to_touch(), step.left);
    EXPECT_EQ(memory_left(base.string()), step.left);
  }
  fs::remove_all(base);
}

// A folder standing in for a machine whose one cgroup level holds `limit`
// and uses `used`, removed when the case ends.
class OneLevel {
 public:
  OneLevel(const std::string& name, size_t limit, size_t used)
      : m_base(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    fs::remove_all(m_base);
    write("/proc/self/mountinfo", kUnifiedMounts);
    write("/proc/self/cgroup", "0::/a\n");
    write("/sys/fs/cgroup/a/memory.max", std::to_string(limit) + "\n");
    use(used);
  }
  ~OneLevel() { fs::remove_all(m_base); }
  void use(size_t used) { write("/sys/fs/cgroup/a/memory.current", std::to_string(used) + "\n"); }
  std::string root() const { return m_base.string(); }

 private:
  void write(const std::string& path, const std::string& text) {
    const fs::path file = m_base / path.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  fs::path m_base;
};

using Korvo3::parallel::MemoryAccount;
using Korvo3::parallel::MemoryAnswer;

// Bytes granted and not yet written count as taken: a later request sees
// them until the grant ends, and is refused with what they leave.
TEST(MemoryAccount, GrantsOutstandingAreTakenOffTheReading) {
  const OneLevel level("memory_account", 100 * kMiB, 0);
  MemoryAccount account(level.root());
  MemoryAnswer first = account.ask(40 * kMiB);
  ASSERT_TRUE(first);
  EXPECT_EQ(account.left(), 60 * kMiB);
  const MemoryAnswer second = account.ask(70 * kMiB);
  EXPECT_FALSE(second);
  EXPECT_EQ(second.left_short, 60 * kMiB);
  // A spare counts as asked for, granted or not; refused, what is left
  // beside it is named.
  const MemoryAnswer spared = account.ask(50 * kMiB, 20 * kMiB);
  EXPECT_FALSE(spared);
  EXPECT_EQ(spared.left_short, 40 * kMiB);
  first.grant.release();
  EXPECT_EQ(account.outstanding(), 0u);
  EXPECT_EQ(account.left(), 100 * kMiB);
  EXPECT_TRUE(account.ask(70 * kMiB));  // its grant ends at once
  EXPECT_EQ(account.outstanding(), 0u);
}

// Threads that ask together share the room: no more is granted than the
// reading holds, whatever the order they come in.
TEST(MemoryAccount, ThreadsAskingTogetherShareTheRoom) {
  const OneLevel level("memory_account_threads", 45 * kMiB, 0);
  MemoryAccount account(level.root());
  constexpr int kThreads = 8;
  std::vector<MemoryAnswer> answers(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      answers[size_t(t)] = account.ask(10 * kMiB);
    });
  for (std::thread& thread : threads) thread.join();
  int granted = 0;
  for (const MemoryAnswer& answer : answers) {
    if (answer) ++granted;
    else EXPECT_LE(*answer.left_short, 5 * kMiB);
  }
  EXPECT_EQ(granted, 4);
  EXPECT_EQ(account.outstanding(), 40 * kMiB);
}

// A reading serves later requests only while they, and every grant since,
// stay far below what it left: a request of a sixteenth of the room or more
// reads again and sees memory taken meanwhile, and so does a small one once
// the grants since the reading add up.
TEST(MemoryAccount, AReadingServesOnlyRequestsFarBelowItsRoom) {
  OneLevel level("memory_account_cache", 1024 * kMiB, 0);
  MemoryAccount account(level.root());
  ASSERT_TRUE(account.ask(4 * kMiB));
  level.use(1016 * kMiB);  // taken by another process: 8 MiB left
  const MemoryAnswer large = account.ask(64 * kMiB);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.left_short, 8 * kMiB);
  level.use(0);
  ASSERT_TRUE(account.ask(4 * kMiB));
  level.use(1016 * kMiB);
  int asked = 0;
  bool refused = false;
  while (!refused && asked < 10) {
    refused = !account.ask(20 * kMiB);
    ++asked;
  }
  EXPECT_TRUE(refused);
  EXPECT_LE(asked, 4);
}

TEST(MemoryLeft, AnAddressSpaceCapLeavesWhatItDoesNotMap) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  const std::string ended = run_in_child(
      [] {
        if (!cap_address_space(512 * kMiB)) return false;
        const MemoryGauge gauge;
        const std::optional<size_t> before = memory_left();
        const std::optional<size_t> gauge_before = gauge.left();
        std::vector<char> held(128 * kMiB, 1);
        const std::optional<size_t> after = memory_left();
        const std::optional<size_t> gauge_after = gauge.left();
        // Pages to touch count against the machine and the cgroups alone.
        const std::optional<size_t> to_touch = gauge.left_to_touch();
        return before && after && *before <= 512 * kMiB && *before > 400 * kMiB && *after + 120 * kMiB < *before &&
               gauge_before && gauge_after && *gauge_before <= 512 * kMiB && *gauge_after + 120 * kMiB < *gauge_before &&
               (!to_touch || *to_touch > *gauge_after) && held[12345] == 1;
      },
      60);
  EXPECT_EQ(ended, "passed");
}

}  // namespace
}  // namespace engine_test
