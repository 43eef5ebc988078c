#pragma once
// Checks that could hang or crash the test program run in a forked child, in
// a process group of its own: past its time limit the whole group is killed
// and the check fails instead of hanging the run.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace engine_test {

// The limit of a child whose check would otherwise wait for ever: far past
// what any such check takes on a loaded machine, so that only a hang
// reaches it.
constexpr int kHangSeconds = 120;

// "passed", or how the child ended otherwise ("failed", "killed by its time
// limit of N s", "ended by signal N").
std::string run_in_child(const std::function<bool()>& check, int seconds);

// The two halves of run_in_child, for children that run side by side: a
// child forked to run `check` (-1 where no fork), and how it ended, its group
// killed once `deadline` has passed (`seconds` names the limit).
pid_t start_child(const std::function<bool()>& check);
std::string wait_for_child(pid_t child, std::chrono::steady_clock::time_point deadline, int seconds);

// Teams forced past the load watch (set_team_rules with watch_load off),
// which users' teams never are, meet cores that other work keeps busy: with
// the runtime's default wait policy each idle thread of the team spins at
// every join for longer than a time slice, on the cores the threads it waits
// for need, and a loop of many short regions takes minutes instead of
// seconds. Tests that force such teams check answers, not speed, so they run
// with waits that sleep, which the runtime reads only as it starts: where
// OMP_WAIT_POLICY is not "passive" here, the running test is run again in a
// fresh process of this program that has it, within `seconds`, and how that
// ended is returned ("passed", "skipped", or as run_in_child tells); nothing
// where it is passive (the test's body then runs in this process).
std::optional<std::string> rerun_with_passive_waits(int seconds);

// What the process maps now (the first field of /proc/self/statm), in bytes.
size_t mapped_bytes();

// Fixes what a limit set next measures, whatever the parent left and the
// load: blocks from 1 MiB on mapped and unmapped each time, one arena for
// every thread, the heap's free top given back. For a child: the settings
// stay.
void settle_allocator();

// The process's memory account reads its limits now (after one was set or
// moved), so that no reading taken before grants past them.
void read_limits_afresh();

// Caps the calling process's address space at what it maps now, the
// allocator settled, and `more` bytes, the account reading the cap; false
// where the limit cannot be set. For a child: the cap stays.
bool cap_address_space(size_t more);

}  // namespace engine_test

// The first line of a test that forces teams past the load watch
// (rerun_with_passive_waits).
#define KORVO_RUN_WITH_PASSIVE_WAITS(seconds)                                                   \
  if (const std::optional<std::string> rerun = engine_test::rerun_with_passive_waits(seconds)) { \
    if (*rerun == "skipped") GTEST_SKIP() << "skipped where it ran with passive waits";          \
    EXPECT_EQ(*rerun, "passed");                                                                 \
    return;                                                                                      \
  }
