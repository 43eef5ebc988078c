// A grant published by one process under a limited memory cgroup is taken
// by every other process there as its own grants are, until it is withdrawn
// or its process ends, however it ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Core/Threads/internal/MemoryLeft.h"
#include "Core/Threads/internal/PublishedGrants.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kLimit = 144 * kMiB;
constexpr size_t kPublished = 96 * kMiB;
constexpr size_t kAsked = 64 * kMiB;
// What the group's usage may move by between two readings of a quiet pair.
constexpr size_t kDrift = 8 * kMiB;

// A process forked from this one (in its group) that publishes kPublished
// bytes, says so on `told`, and withdraws them when `go` is written to (or
// is killed before).
struct Publisher {
  pid_t pid = -1;
  int told = -1, go = -1;

  static std::optional<Publisher> start() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      char byte = 'p';
      {
        const parallel::PublishedBytes published(kPublished);
        if (write(up[1], &byte, 1) != 1 || read(down[0], &byte, 1) != 1) _exit(1);
      }
      byte = 'w';
      if (write(up[1], &byte, 1) != 1 || read(down[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    return Publisher{pid, up[0], down[1]};
  }
  bool heard(char expected) const {
    char byte = 0;
    return read(told, &byte, 1) == 1 && byte == expected;
  }
  bool tell() const {
    const char byte = 'g';
    return write(go, &byte, 1) == 1;
  }
  bool ended() {
    close(go);
    close(told);
    int status = 0;
    return waitpid(pid, &status, 0) == pid;
  }
};

bool near(size_t value, size_t expected) { return value + kDrift >= expected && value <= expected + kDrift; }

// The whole exchange, in a child in the group: false, and told, where a
// reading or an answer is not what the published grant makes it.
bool exchange(const engine_test::TestGroup& group) {
  if (!group.enter()) return false;
  parallel::MemoryAccount& account = parallel::process_memory_account();
  const std::optional<size_t> before = account.left();
  // Room for the asked buffer alone, not beside the published grant.
  if (!before || *before < kAsked + kDrift || *before + kDrift > kPublished + kAsked) {
    std::fprintf(stderr, "the group leaves %zu bytes\n", before.value_or(0));
    return false;
  }
  const auto measured_ask = [] {
    try {
      measured("a buffer beside the published grant", kAsked, [] { return 0; });
      return true;
    } catch (const AllocationRefused&) {
      return false;
    }
  };
  std::optional<Publisher> publisher = Publisher::start();
  if (!publisher || !publisher->heard('p')) return false;
  const size_t published = account.left().value_or(0);
  const bool refused_beside = !measured_ask();
  if (!publisher->tell() || !publisher->heard('w')) return false;
  const size_t withdrawn = account.left().value_or(0);
  const bool granted_after = measured_ask();
  if (!publisher->tell() || !publisher->ended()) return false;
  // Killed while it holds its grant: its slot is no longer counted.
  std::optional<Publisher> killed = Publisher::start();
  if (!killed || !killed->heard('p')) return false;
  const size_t while_held = account.left().value_or(0);
  kill(killed->pid, SIGKILL);
  if (!killed->ended()) return false;
  const size_t after_kill = account.left().value_or(0);
  const bool ok = near(published + kPublished, *before) && refused_beside && near(withdrawn, *before) &&
                  granted_after && near(while_held + kPublished, *before) && near(after_kill, *before);
  if (!ok)
    std::fprintf(stderr, "left %zu; published %zu (refused %d); withdrawn %zu (granted %d); held %zu, killed %zu\n",
                 *before, published, int(refused_beside), withdrawn, int(granted_after), while_held, after_kill);
  return ok;
}

TEST(PublishedGrants, CountedByTheOtherProcessesUntilWithdrawnOrTheirProcessEnds) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kLimit);
  if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
  // The machine's available memory bounds the readings too: below the
  // group's room, what the test compares is not the group's.
  if (const std::optional<size_t> machine = parallel::process_memory_left(); machine && *machine < 2 * kLimit)
    GTEST_SKIP() << "the machine has less than " << 2 * kLimit << " bytes available";
  EXPECT_EQ(engine_test::run_in_child([&] { return exchange(*group); }, 60), "passed");
}

}  // namespace
