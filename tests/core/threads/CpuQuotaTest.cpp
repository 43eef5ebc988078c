// A CPU quota limits the team as a smaller affinity mask would: the quota's
// cores, rounded up, from the tightest limit over the process's cgroup and
// its ancestors, in either cgroup hierarchy. Each case lays out a cgroup
// tree in a temporary folder that stands in for the machine: the two
// /proc/self files and the mounted hierarchies. Whatever cannot be read,
// or is not a small regular file, limits nothing.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Core/Threads/internal/CoreLoad.h"
#include "Core/Threads/internal/CpuQuota.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
namespace parallel = Korvo3::parallel;

// mountinfo lines as the kernel writes them.
std::string mount(int id, int parent, const std::string& root, const std::string& point, const std::string& what) {
  return std::to_string(id) + " " + std::to_string(parent) + " 0:" + std::to_string(id) + " " + root + " " + point +
         " rw,nosuid,relatime shared:" + std::to_string(id) + " - " + what + "\n";
}
std::string unified_mount(int id, int parent, const std::string& root, const std::string& point) {
  return mount(id, parent, root, point, "cgroup2 cgroup2 rw");
}
std::string cpu_v1_mount(int id, int parent, const std::string& root, const std::string& point,
                         const std::string& controllers = "cpu,cpuacct") {
  return mount(id, parent, root, point, "cgroup cgroup rw," + controllers);
}
const std::string kRootFs = mount(22, 1, "/", "/", "ext4 /dev/root rw");
// The tmpfs on /sys/fs/cgroup that holds the v1 hierarchies.
const std::string kTmpfs = mount(32, 22, "/", "/sys/fs/cgroup", "tmpfs tmpfs rw,mode=755");

// The unified hierarchy on /sys/fs/cgroup, the process in /a/b.
const std::string kUnifiedMounts = kRootFs + unified_mount(30, 22, "/", "/sys/fs/cgroup");
const std::string kUnifiedCgroup = "0::/a/b\n";
// The v1 cpu controller on /sys/fs/cgroup/cpu,cpuacct, the process in /a/b.
const std::string kV1 = "/sys/fs/cgroup/cpu,cpuacct";
const std::string kCpuV1Mounts = kRootFs + kTmpfs + cpu_v1_mount(33, 32, "/", kV1);
const std::string kCpuV1Cgroup = "12:pids:/a/b\n4:cpu,cpuacct:/a/b\n1:name=systemd:/a/b\n";

struct Case {
  std::string name;
  std::string cgroup;     // /proc/self/cgroup; "-" for none
  std::string mountinfo;  // /proc/self/mountinfo; "-" for none
  std::map<std::string, std::string> files;
  std::optional<int> cores;
};

std::map<std::string, std::string> v1_limits(const std::map<std::string, std::pair<std::string, std::string>>& by_folder) {
  std::map<std::string, std::string> files;
  for (const auto& [folder, limit] : by_folder) {
    files[folder + "/cpu.cfs_quota_us"] = limit.first + "\n";
    files[folder + "/cpu.cfs_period_us"] = limit.second + "\n";
  }
  return files;
}

std::vector<Case> cases() {
  const std::string u = "/sys/fs/cgroup";
  return {
      {"v2, on the process's cgroup", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "200000 100000\n"}, {u + "/a/cpu.max", "max 100000\n"}}, 2},
      {"v2, only on an ancestor", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "max 100000\n"}, {u + "/a/cpu.max", "300000 100000\n"}}, 3},
      {"v2, on both: the smaller wins", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "400000 100000\n"}, {u + "/a/cpu.max", "200000 100000\n"}}, 2},
      {"v2, on both, the process's smaller", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "150000 100000\n"}, {u + "/a/cpu.max", "600000 100000\n"}}, 2},
      {"v2, 1.5 cores give 2", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "75000 50000\n"}}, 2},
      {"v2, 0.3 cores give 1", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "30000 100000\n"}}, 1},
      {"v2, max everywhere", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "max 100000\n"}, {u + "/a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, more cores than the machine has", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "6400000 100000\n"}}, 64},
      {"v2, the root's own files count", "0::/\n", kUnifiedMounts, {{u + "/cpu.max", "250000 100000\n"}}, 3},
      {"v1, on the process's cgroup", kCpuV1Cgroup, kCpuV1Mounts,
       v1_limits({{kV1 + "/a/b", {"200000", "100000"}}, {kV1 + "/a", {"-1", "100000"}}}), 2},
      {"v1, only on an ancestor", kCpuV1Cgroup, kCpuV1Mounts,
       v1_limits({{kV1 + "/a/b", {"-1", "100000"}}, {kV1 + "/a", {"300000", "100000"}}, {kV1, {"-1", "100000"}}}),
       3},
      {"v1, on both: the smaller wins", kCpuV1Cgroup, kCpuV1Mounts,
       v1_limits({{kV1 + "/a/b", {"500000", "100000"}}, {kV1 + "/a", {"100000", "50000"}}}), 2},
      {"v1, 1.5 cores give 2", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"150000", "100000"}}}), 2},
      {"v1, 0.3 cores give 1", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"3000", "10000"}}}), 1},
      {"v1, -1 everywhere", kCpuV1Cgroup, kCpuV1Mounts,
       v1_limits({{kV1 + "/a/b", {"-1", "100000"}}, {kV1 + "/a", {"-1", "100000"}}, {kV1, {"-1", "100000"}}}),
       std::nullopt},
      {"v1, the cpu controller mounted alone", "3:cpu:/a/b\n",
       kRootFs + kTmpfs + cpu_v1_mount(33, 32, "/", "/sys/fs/cgroup/cpu", "cpu"),
       v1_limits({{"/sys/fs/cgroup/cpu/a/b", {"200000", "100000"}}}), 2},
      {"v1, a container's bind mount shows its own cgroup at the mount point", "4:cpu,cpuacct:/docker/f00d\n",
       kRootFs + kTmpfs + cpu_v1_mount(33, 32, "/docker/f00d", kV1), v1_limits({{kV1, {"200000", "100000"}}}), 2},
      {"v1 and v2 both limit: the smaller wins", kUnifiedCgroup + kCpuV1Cgroup, kCpuV1Mounts + unified_mount(40, 22, "/", "/u"),
       [&] {
         std::map<std::string, std::string> files = v1_limits({{kV1 + "/a/b", {"300000", "100000"}}});
         files["/u/a/cpu.max"] = "200000 100000\n";
         return files;
       }(),
       2},
      {"no /proc/self/cgroup", "-", kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 100000\n"}}, std::nullopt},
      {"no /proc/self/mountinfo", kUnifiedCgroup, "-", {{u + "/a/b/cpu.max", "200000 100000\n"}}, std::nullopt},
      {"no quota files", kUnifiedCgroup + kCpuV1Cgroup, kCpuV1Mounts + unified_mount(40, 22, "/", "/u"), {}, std::nullopt},
      {"v1, no period file", kCpuV1Cgroup, kCpuV1Mounts, {{kV1 + "/a/b/cpu.cfs_quota_us", "200000\n"}}, std::nullopt},
      {"no mount of the process's hierarchy", kCpuV1Cgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 100000\n"}},
       std::nullopt},
      {"the process's cgroup outside the mounted root", "0::/elsewhere\n", kRootFs + unified_mount(30, 22, "/a", u),
       {{u + "/cpu.max", "200000 100000\n"}}, std::nullopt},
      {"a cgroup above the namespace's root", "0::/../sibling\n", kUnifiedMounts,
       {{"/sys/fs/sibling/cpu.max", "200000 100000\n"}}, std::nullopt},
      {"v2, garbage", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "lots of time\n"}}, std::nullopt},
      {"v2, one field", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000\n"}}, std::nullopt},
      {"v2, a number with a unit", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000us 100000\n"}},
       std::nullopt},
      {"v2, three fields", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 100000 7\n"}}, std::nullopt},
      {"v2, a zero period", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 0\n"}}, std::nullopt},
      {"v2, a negative period", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 -100000\n"}},
       std::nullopt},
      {"v2, a zero quota", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "0 100000\n"}}, std::nullopt},
      {"v1, garbage", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"two cores", "100000"}}}), std::nullopt},
      {"v1, a zero period", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"200000", "0"}}}), std::nullopt},
      {"v1, a negative period", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"200000", "-100000"}}}),
       std::nullopt},
      {"v1, a quota below -1", kCpuV1Cgroup, kCpuV1Mounts, v1_limits({{kV1 + "/a/b", {"-200000", "100000"}}}),
       std::nullopt},
      {"v2, a line ending in \\r\\n", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000 100000\r\n"}}, 2},
      {"v2, a tab between the fields", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/b/cpu.max", "200000\t100000\n"}}, 2},
      {"v1, lines ending in \\r\\n", kCpuV1Cgroup, kCpuV1Mounts,
       {{kV1 + "/a/b/cpu.cfs_quota_us", "200000\r\n"}, {kV1 + "/a/b/cpu.cfs_period_us", "100000\r\n"}}, 2},
      {"v2, a quota line padded past what the kernel writes", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "100000 100000" + std::string(100, ' ') + "\n"}, {u + "/a/cpu.max", "300000 100000\n"}},
       3},
      {"a malformed level limits nothing, the others still do", kUnifiedCgroup, kUnifiedMounts,
       {{u + "/a/b/cpu.max", "garbage\n"}, {u + "/a/cpu.max", "200000 100000\n"}}, 2},
      {"garbage lines around the ones that count", "garbage\n\n7\n" + kUnifiedCgroup + "::\n",
       "garbage\n1 2 3\n30 23 0:26 / /x rw - cgroup2\n" + kUnifiedMounts + "\n",
       {{u + "/a/b/cpu.max", "200000 100000\n"}}, 2},
      {"a cgroup path with spaces", "0::/my jobs/run 1\n", kUnifiedMounts,
       {{u + "/my jobs/run 1/cpu.max", "max 100000\n"}, {u + "/my jobs/cpu.max", "200000 100000\n"}}, 2},
      {"a mount point with a space, escaped", "0::/a\n", kRootFs + unified_mount(30, 22, "/", "/mnt/cgroup\\040v2"),
       {{"/mnt/cgroup v2/a/cpu.max", "200000 100000\n"}}, 2},
      {"a trailing slash on the process's cgroup", "0::/a/b/\n", kUnifiedMounts,
       {{u + "/a/b/cpu.max", "200000 100000\n"}}, 2},
      // systemd's hybrid layout: v1 controllers on a tmpfs, the unified
      // hierarchy beside them without the cpu controller.
      {"nested mounts: hybrid, the quota in v1", kUnifiedCgroup + kCpuV1Cgroup,
       kCpuV1Mounts + unified_mount(34, 32, "/", "/sys/fs/cgroup/unified"), v1_limits({{kV1 + "/a/b", {"200000", "100000"}}}),
       2},
      // A hierarchy mounted on /sys/fs/cgroup, then hidden by the tmpfs
      // that the v1 controllers are mounted on: its files are no longer
      // there to read (the folder standing in for it keeps them).
      {"nested mounts: a hierarchy hidden by a later mount", kUnifiedCgroup + kCpuV1Cgroup,
       kRootFs + unified_mount(30, 22, "/", u) + mount(32, 30, "/", u, "tmpfs tmpfs rw") +
           cpu_v1_mount(33, 32, "/", kV1),
       [&] {
         std::map<std::string, std::string> files = v1_limits({{kV1 + "/a/b", {"300000", "100000"}}});
         files[u + "/a/b/cpu.max"] = "100000 100000\n";
         return files;
       }(),
       3},
      // The same hierarchy also mounted from a subtree, inside the first
      // mount: both show the same files, and the first reaches the ancestors.
      {"nested mounts: a subtree mounted inside the hierarchy", kUnifiedCgroup,
       kUnifiedMounts + unified_mount(31, 30, "/a/b", u + "/jobs"),
       {{u + "/a/b/cpu.max", "max 100000\n"}, {u + "/jobs/cpu.max", "max 100000\n"}, {u + "/a/cpu.max",
                                                                                     "200000 100000\n"}},
       2},
  };
}

// A folder standing in for the machine, removed when the case ends.
class FakeMachine {
 public:
  explicit FakeMachine(const Case& c) {
    static int made = 0;
    m_root = fs::temp_directory_path() / ("korvo-quota-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    fs::remove_all(m_root);
    std::map<std::string, std::string> files = c.files;
    if (c.cgroup != "-") files["/proc/self/cgroup"] = c.cgroup;
    if (c.mountinfo != "-") files["/proc/self/mountinfo"] = c.mountinfo;
    for (const auto& [path, text] : files) {
      const fs::path full = m_root.string() + path;
      fs::create_directories(full.parent_path());
      std::ofstream(full) << text;
    }
  }
  ~FakeMachine() { fs::remove_all(m_root); }
  std::string root() const { return m_root.string(); }

 private:
  fs::path m_root;
};

TEST(CpuQuota, ReadsTheTightestLimitOverTheProcessesCgroup) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const FakeMachine machine(c);
    EXPECT_EQ(parallel::cpu_quota_cores(machine.root()), c.cores);
  }
}

// Whatever stands in the place of a kernel file but a small regular file
// limits nothing, and is neither waited on nor read to its end: a FIFO
// (which would block a reader until a writer came), a link to an endless
// device, a huge file whose head reads as a quota, a folder. Each case runs
// in a child with a time limit, since a reader that blocked would never
// return.
TEST(CpuQuota, AnythingButASmallRegularFileLimitsNothing) {
  const std::string u = "/sys/fs/cgroup";
  const std::string v1 = kV1 + "/a/b/";
  const Case unified{"", kUnifiedCgroup, kUnifiedMounts, {{u + "/a/cpu.max", "300000 100000\n"}}, 3};
  const Case cpu_v1{"", kCpuV1Cgroup, kCpuV1Mounts,
                    v1_limits({{kV1 + "/a/b", {"100000", "100000"}}, {kV1 + "/a", {"300000", "100000"}}}), 3};
  using Make = std::function<void(const fs::path&)>;
  const Make fifo = [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  const Make endless = [](const fs::path& path) { fs::create_symlink("/dev/zero", path); };
  const Make folder = [](const fs::path& path) { fs::create_directory(path); };
  const Make huge = [](const fs::path& path) {
    std::ofstream file(path, std::ios::binary);
    file << "100000 100000\n" << std::string(size_t{30} << 20, '\n');
  };
  struct OddFile {
    std::string name;
    const Case* machine;
    std::string path;  // under the machine's root, replaced by the odd file
    Make make;
    std::optional<int> cores;
  };
  const OddFile odd[] = {
      {"v2, cpu.max a FIFO", &unified, u + "/a/b/cpu.max", fifo, 3},
      {"v2, cpu.max a link to /dev/zero", &unified, u + "/a/b/cpu.max", endless, 3},
      {"v2, cpu.max 30 MB", &unified, u + "/a/b/cpu.max", huge, 3},
      {"v2, cpu.max a folder", &unified, u + "/a/b/cpu.max", folder, 3},
      {"v1, the quota a FIFO", &cpu_v1, v1 + "cpu.cfs_quota_us", fifo, 3},
      {"v1, the quota a link to /dev/zero", &cpu_v1, v1 + "cpu.cfs_quota_us", endless, 3},
      {"v1, the period a FIFO", &cpu_v1, v1 + "cpu.cfs_period_us", fifo, 3},
      {"v1, the period a link to /dev/zero", &cpu_v1, v1 + "cpu.cfs_period_us", endless, 3},
      {"/proc/self/mountinfo a FIFO", &unified, "/proc/self/mountinfo", fifo, std::nullopt},
      {"/proc/self/cgroup a link to /dev/zero", &unified, "/proc/self/cgroup", endless, std::nullopt},
  };
  for (const OddFile& c : odd) {
    SCOPED_TRACE(c.name);
    const FakeMachine machine(*c.machine);
    const fs::path path = machine.root() + c.path;
    fs::create_directories(path.parent_path());
    fs::remove(path);
    c.make(path);
    const auto check = [&] {
      // A reader that took in an endless file would fail here rather than
      // fill the machine's memory before its time limit. The address
      // sanitizer reserves terabytes of shadow up front, so under it the
      // time limit alone stands.
      if (!reference::kUnderSanitizers) {
        const rlimit memory{size_t{4} << 30, size_t{4} << 30};
        if (setrlimit(RLIMIT_AS, &memory) != 0) return false;
      }
      return parallel::cpu_quota_cores(machine.root()) == c.cores;
    };
    EXPECT_EQ(run_in_child(check, kHangSeconds), "passed");
  }
}

TEST(CpuQuota, RoundsUpToWholeCores) {
  EXPECT_EQ(parallel::quota_cores(100000, 100000), 1);
  EXPECT_EQ(parallel::quota_cores(100001, 100000), 2);
  EXPECT_EQ(parallel::quota_cores(1, 1'000'000), 1);
  EXPECT_EQ(parallel::quota_cores(250, 100), 3);
  EXPECT_EQ(parallel::quota_cores(int64_t{1} << 62, 1), INT_MAX);
  EXPECT_EQ(parallel::quota_cores(-1, 100000), std::nullopt);
  EXPECT_EQ(parallel::quota_cores(0, 100000), std::nullopt);
  EXPECT_EQ(parallel::quota_cores(100000, 0), std::nullopt);
}

// The team is the smaller of the quota's cores and what the load leaves
// free; a quota above the usable CPUs changes nothing.
TEST(CpuQuota, TheTeamIsTheSmallerOfTheQuotaAndTheFreeCores) {
  const std::optional<parallel::CoreLoad> quiet_eight = parallel::CoreLoad{0.0, 8};
  const std::optional<parallel::CoreLoad> five_busy_of_eight = parallel::CoreLoad{5.0, 8};
  struct Row {
    std::optional<parallel::CoreLoad> load;
    int fallback;
    std::optional<int> quota;
    int team;
  };
  const Row rows[] = {
      {quiet_eight, 99, std::nullopt, 8}, {quiet_eight, 99, 2, 2},   {quiet_eight, 99, 64, 8},
      {five_busy_of_eight, 99, 2, 2},     {five_busy_of_eight, 99, 4, 3}, {std::nullopt, 6, 2, 2},
      {std::nullopt, 6, 16, 6},           {std::nullopt, 6, std::nullopt, 6},
  };
  for (const Row& r : rows)
    EXPECT_EQ(parallel::team_limit(r.load, r.fallback, r.quota), r.team)
        << "fallback " << r.fallback << ", quota " << r.quota.value_or(-1);
}

// This machine's own files give an answer, whatever its cgroups are.
TEST(CpuQuota, ReadsThisMachine) {
  const std::optional<int> cores = parallel::cpu_quota_cores();
  if (cores) {
    EXPECT_GE(*cores, 1);
  }
  EXPECT_EQ(parallel::cpu_quota_cores(), cores);
}

}  // namespace
}  // namespace engine_test
