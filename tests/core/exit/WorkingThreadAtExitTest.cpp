// A program may end while a thread of its own is inside the library's calls.
// Returning from main destroys the program's static objects while the thread
// goes on; the library's own that a call reads are never destroyed, and the
// exit waits for calls inside OpenBLAS before OpenBLAS frees its buffers.
// Each kind of call runs in fresh processes of
// tests/exit/WorkingThreadAtExit.cpp, each in a process group of its own
// under a time limit, and every one must end with status 0: before, a table
// or buffer freed under the thread ended some with SIGSEGV or SIGABRT.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/engine/ChildProcess.h"

namespace {

class WorkingThreadAtExit : public testing::TestWithParam<const char*> {};

TEST_P(WorkingThreadAtExit, EveryProcessEndsWithMainsStatus) {
  constexpr int kRuns = 100;
  const char* const kind = GetParam();
  std::map<std::string, int> endings;
  for (int k = 0; k < kRuns; ++k) {
    const std::string ending = engine_test::run_in_child(
        [kind] {
          execl(KORVO_EXIT_PROGRAM, KORVO_EXIT_PROGRAM, kind, static_cast<char*>(nullptr));
          return false;
        },
        60);
    ++endings[ending];
  }
  const std::map<std::string, int> clean = {{"passed", kRuns}};
  EXPECT_EQ(endings, clean);
}

INSTANTIATE_TEST_SUITE_P(Calls, WorkingThreadAtExit,
                         testing::Values("gates", "reader", "transpiler", "runs", "channels", "drawing"));

}  // namespace
