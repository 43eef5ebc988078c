// Allocations sized by the caller's request, past what a process's memory
// limit leaves: a memory cgroup kills the process that takes more than its
// limit rather than refusing it the memory, so each such allocation is
// compared with what is left first and refused with AllocationRefused (a
// std::bad_alloc, MemoryError in Python) that names what was asked and
// what is left. Several processes run in one memory cgroup made for the
// test where the hierarchy is writable; elsewhere each runs under an
// address-space cap of the same size. No process may be killed.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "RozudavInformation/DensityMatrix.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

using namespace Korvo3;
constexpr size_t kMiB = size_t{1} << 20;

// Whether `call` is refused with AllocationRefused whose text holds every
// one of `fragments`.
bool refused(const std::function<void()>& call, const std::vector<std::string>& fragments) {
  try {
    call();
  } catch (const AllocationRefused& e) {
    const std::string text = e.what();
    for (const std::string& f : fragments)
      if (text.find(f) == std::string::npos) {
        std::fprintf(stderr, "refused without \"%s\": %s\n", f.c_str(), text.c_str());
        return false;
      }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "another error: %s\n", e.what());
    return false;
  }
  std::fprintf(stderr, "not refused\n");
  return false;
}

// Every request larger than `limit` is refused with what is left; a state
// well inside it is made.
bool asks_past_the_limit(const std::string& left) {
  QStateCPU<double> state;
  const bool large_state = refused([&] { state.init_state(30, {}); },
                                   {"a state of 30 qubits needs 2^34 bytes (16 GiB), more than the", left});
  QStateMPS chain;
  chain.init_state(0, 0, 4);
  std::vector<size_t> all(4);
  std::iota(all.begin(), all.end(), size_t{0});
  const bool table = refused([&] { chain.measure_all_noncollapsing(all, INT_MAX); },
                             {"a table of 2147483647 shots of 4 outcomes needs 154618822584 bytes", left});
  const bool density = refused([] { RozudavInformation::DensityMatrix rho(size_t(14)); },
                               {"the density matrix of 14 qubits needs 2^32 bytes", left});
  state.init_state(20, {});
  return large_state && table && density && state.get_state_vector().size() == (size_t{1} << 20);
}

// Every refusal names its size one way: a power of two by its exponent and
// whole unit, any other size in bytes and in the largest unit, one decimal.
TEST(RefusedPastTheMemoryLimit, SizesAreNamedOneWay) {
  const std::vector<std::pair<size_t, std::string>> cases = {
      {0, "0 bytes"},
      {512, "512 bytes"},
      {1023, "1023 bytes"},
      {1024, "2^10 bytes (1 KiB)"},
      {size_t{1} << 34, "2^34 bytes (16 GiB)"},
      {size_t{3} << 20, "3145728 bytes (3.0 MiB)"},
      {154618822584, "154618822584 bytes (144.0 GiB)"},
      {SIZE_MAX, "18446744073709551615 bytes (16.0 EiB)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size(bytes), text) << bytes;
  EXPECT_STREQ(Korvo3::refused("f: a table", byte_size(1024), kMoreThanCanBeAllocated).what(),
               "f: a table needs 2^10 bytes (1 KiB), more than can be allocated");
  EXPECT_EQ(more_than_left(1536),
            "more than the 1.5 KiB (1536 bytes) this process may still allocate (its memory limits and the "
            "machine's available memory leave no more)");
}

// A granted allocation builds no text: the subject, given as a callable,
// is called only for a refusal, whichever way it is refused.
TEST(RefusedPastTheMemoryLimit, TheSubjectIsBuiltOnlyForARefusal) {
  int built = 0;
  const auto subject = [&] {
    ++built;
    return std::string("f: a table");
  };
  EXPECT_EQ(measured(subject, 1024, [] { return 7; }), 7);
  EXPECT_EQ(built, 0);
  try {
    measured(subject, 1024, []() -> int { throw std::bad_alloc(); });
    ADD_FAILURE() << "not refused";
  } catch (const AllocationRefused& e) {
    EXPECT_STREQ(e.what(), "f: a table needs 2^10 bytes (1 KiB), more than can be allocated");
  }
  EXPECT_EQ(built, 1);
}

// Children forked at once, each running `check`; how each ended.
std::vector<std::string> together(int processes, const std::function<bool()>& check) {
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) children.push_back(start_child(check));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<std::string> ended;
  for (const pid_t child : children) ended.push_back(wait_for_child(child, deadline, 120));
  return ended;
}

constexpr const char* kLeftText = "this process may still allocate";

TEST(RefusedPastTheMemoryLimit, SeveralProcessesInOneLimitAreRefusedNotKilled) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<TestGroup> group = TestGroup::make(512 * kMiB);
  const std::vector<std::string> ended = together(3, [&] {
    if (group ? !group->enter() : !cap_address_space(512 * kMiB)) return false;
    return asks_past_the_limit(kLeftText);
  });
  if (!group) std::printf("no memory cgroup can be made here: each process ran under an address-space cap\n");
  for (const std::string& e : ended) EXPECT_EQ(e, "passed");
}

// A limit lowered while the process runs counts from the next allocation:
// a state that fitted the limit before is refused after.
TEST(RefusedPastTheMemoryLimit, ALimitLoweredWhileRunningIsSeen) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<TestGroup> group = TestGroup::make(1024 * kMiB);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = start_child([&] {
    if (group ? !group->enter() : !cap_address_space(1024 * kMiB)) return false;
    {
      QStateCPU<double> first;
      first.init_state(24, {});  // 256 MiB: fits, and reads what is left
    }
    QStateCPU<double> state;
    char go = 0;
    if (write(to_parent[1], "r", 1) != 1 || read(to_child[0], &go, 1) != 1) return false;
    // Under a cap, the process lowers its own.
    if (!group && !cap_address_space(128 * kMiB)) return false;
    return refused([&] { state.init_state(24, {}); }, {"a state of 24 qubits needs 2^28 bytes (256 MiB)", kLeftText});
  });
  char ready = 0;
  const bool started = read(to_parent[0], &ready, 1) == 1;
  EXPECT_TRUE(started);
  if (group) {
    EXPECT_TRUE(group->set_limit(128 * kMiB));
  }
  EXPECT_EQ(write(to_child[1], "g", 1), 1);
  EXPECT_EQ(wait_for_child(child, std::chrono::steady_clock::now() + std::chrono::seconds(120), 120), "passed");
  for (const int end : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(end);
}

// The memory account grants a request far below a recent reading from that
// reading: under a cap set just after one (a copy asked for, then the cap),
// the next request would pass the cap or not as the time between them fell.
// The fixture reads the cap afresh as it sets it, so the request is refused
// whatever that time.
TEST(RefusedPastTheMemoryLimit, ACapSetJustAfterAReadingBindsTheNextRequest) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::string ended = run_in_child(
      [] {
        parallel::MemoryAccount& account = parallel::process_memory_account();
        if (!account.ask(8 * kMiB)) return false;  // a reading; the grant ends at once
        if (!cap_address_space(64 * kMiB)) return false;
        return !account.ask(96 * kMiB);
      },
      60);
  EXPECT_EQ(ended, "passed");
}

}  // namespace
}  // namespace engine_test
