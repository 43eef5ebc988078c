// The teams grow only within what the system's caps leave: the tasks a
// cgroup's pids.max leaves over pids.current at every level, and the tasks
// of one user as /proc lists them. Each case lays the files out in a
// temporary folder that stands in for the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "Core/Threads/internal/ThreadHeadroom.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
namespace parallel = Korvo3::parallel;

// A folder standing in for the machine, removed when the case ends.
class FakeFiles {
 public:
  explicit FakeFiles(const std::map<std::string, std::string>& files) {
    static int made = 0;
    m_root = fs::temp_directory_path() / ("korvo-headroom-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    fs::remove_all(m_root);
    for (const auto& [path, text] : files) {
      const fs::path full = m_root.string() + path;
      fs::create_directories(full.parent_path());
      std::ofstream(full) << text;
    }
  }
  ~FakeFiles() { fs::remove_all(m_root); }
  std::string root() const { return m_root.string(); }

 private:
  fs::path m_root;
};

const std::string kMounts =
    "22 1 0:22 / / rw - ext4 /dev/root rw\n"
    "30 22 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
const std::string kV1Mounts =
    "22 1 0:22 / / rw - ext4 /dev/root rw\n"
    "32 22 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "33 32 0:33 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,pids\n"
    "34 32 0:34 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n";

TEST(ThreadHeadroom, PidsLeftIsTheLeastOverTheLevels) {
  const std::string u = "/sys/fs/cgroup";
  struct Case {
    const char* name;
    std::string cgroup, mountinfo;
    std::map<std::string, std::string> files;
    std::optional<int64_t> left;
  };
  const Case cases[] = {
      {"v2, on the process's cgroup", "0::/a/b\n", kMounts,
       {{u + "/a/b/pids.max", "20\n"}, {u + "/a/b/pids.current", "13\n"}}, 7},
      {"v2, an ancestor's is tighter", "0::/a/b\n", kMounts,
       {{u + "/a/b/pids.max", "100\n"}, {u + "/a/b/pids.current", "13\n"},
        {u + "/a/pids.max", "40\n"}, {u + "/a/pids.current", "38\n"}}, 2},
      {"v2, max everywhere", "0::/a/b\n", kMounts,
       {{u + "/a/b/pids.max", "max\n"}, {u + "/a/b/pids.current", "13\n"}}, std::nullopt},
      {"v2, none left", "0::/a\n", kMounts, {{u + "/a/pids.max", "10\n"}, {u + "/a/pids.current", "10\n"}}, 0},
      {"v2, garbage limits nothing", "0::/a\n", kMounts,
       {{u + "/a/pids.max", "ten\n"}, {u + "/a/pids.current", "3\n"}}, std::nullopt},
      {"v2, no current count", "0::/a\n", kMounts, {{u + "/a/pids.max", "10\n"}}, std::nullopt},
      {"v1 pids controller", "12:pids:/job\n4:cpu,cpuacct:/other\n", kV1Mounts,
       {{u + "/pids/job/pids.max", "64\n"}, {u + "/pids/job/pids.current", "60\n"},
        {u + "/cpu/other/pids.max", "1\n"}, {u + "/cpu/other/pids.current", "1\n"}}, 4},
      {"no listing", "-", kMounts, {{u + "/a/pids.max", "10\n"}, {u + "/a/pids.current", "1\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = c.files;
    if (c.cgroup != "-") files["/proc/self/cgroup"] = c.cgroup;
    files["/proc/self/mountinfo"] = c.mountinfo;
    const FakeFiles machine(files);
    EXPECT_EQ(parallel::pids_left(machine.root()), c.left) << c.name;
  }
}

std::string status(int real_uid, int effective_uid, int threads) {
  return "Name:\tworker\nState:\tS (sleeping)\nUid:\t" + std::to_string(real_uid) + "\t" +
         std::to_string(effective_uid) + "\t0\t0\nGid:\t0\t0\t0\t0\nThreads:\t" + std::to_string(threads) + "\n";
}

// RLIMIT_NPROC counts the tasks of the real user, each thread one.
TEST(ThreadHeadroom, TasksOfAUserCountTheirThreadsByRealUser) {
  const FakeFiles machine({{"/proc/1/status", status(0, 0, 1)},
                           {"/proc/17/status", status(1000, 1000, 12)},
                           {"/proc/18/status", status(1000, 0, 3)},  // set-user-ID: still the real user's
                           {"/proc/19/status", status(0, 1000, 5)},
                           {"/proc/20/status", "Name:\tno threads line\nUid:\t1000\t1000\t1000\t1000\n"},
                           {"/proc/self/status", status(1000, 1000, 99)},
                           {"/proc/sys/status", status(1000, 1000, 99)}});
  EXPECT_EQ(parallel::tasks_of_user(1000, machine.root()), 12 + 3 + 1);
  EXPECT_EQ(parallel::tasks_of_user(0, machine.root()), 1 + 5);
  EXPECT_EQ(parallel::tasks_of_user(4242, machine.root()), 0);
}

// This process's own threads are among its user's tasks.
TEST(ThreadHeadroom, TheProcessIsAmongItsUsersTasks) {
  EXPECT_GE(parallel::tasks_of_user(getuid()), 1);
  EXPECT_LE(parallel::startable_threads(4, 1 << 20), 4);
}

}  // namespace
}  // namespace engine_test
