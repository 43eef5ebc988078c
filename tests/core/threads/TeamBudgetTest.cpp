// GNU's OpenMP runtime keeps a pool of team threads for every thread that
// opens a region. Many threads calling the library would each hold a team,
// and a thread the system refuses ends the process inside the runtime: the
// library's teams draw on one budget for the process instead.

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamBudget.h"
#include "Core/Threads/internal/ThreadHeadroom.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

namespace parallel = Korvo3::parallel;

int threads_in_process() {
  int count = 0;
  DIR* const tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// A loop on a team of `threads` that the machine's load cannot trim, with a
// sum that shows every piece was done.
bool team_loop(int threads) {
  constexpr uint64_t kCount = 1 << 14;
  std::vector<double> values(kCount);
  parallel::for_range_on(kCount, parallel::budgeted_team(threads), [&](uint64_t first, uint64_t last, int) {
    for (uint64_t i = first; i < last; ++i) values[i] = std::sqrt(double(i));
  });
  double sum = 0;
  for (const double v : values) sum += v;
  double expected = 0;
  for (uint64_t i = 0; i < kCount; ++i) expected += std::sqrt(double(i));
  return sum == expected;
}

struct Callers {
  std::atomic<int> arrived{0}, done{0}, wrong{0}, most_threads{0};
  int count = 0, team = 4;
};

void* call_in_thread(void* argument) {
  Callers& callers = *static_cast<Callers*>(argument);
  // Every caller opens its team while all the others hold theirs.
  callers.arrived.fetch_add(1);
  while (callers.arrived.load() < callers.count) sched_yield();
  for (int round = 0; round < 3; ++round) {
    if (!team_loop(callers.team)) callers.wrong.fetch_add(1);
    const int now = threads_in_process();
    int most = callers.most_threads.load();
    while (now > most && !callers.most_threads.compare_exchange_weak(most, now)) {
    }
  }
  callers.done.fetch_add(1);
  while (callers.done.load() < callers.count) sched_yield();
  return nullptr;
}

// 400 threads each opening teams of four with 2 GiB of address space left:
// their pools' stacks alone (the default 8 MiB each) would take 9 GiB, and
// the runtime would end the process at the first thread it could not start.
TEST(TeamBudget, ManyCallingThreadsUnderAnAddressSpaceCapFinish) {
  // The sanitizer runtime maps its shadow and every thread's fake stacks
  // beyond what a cap on the address space leaves.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  constexpr int kCallers = 400;
  const int budget = parallel::team_thread_budget();
  ASSERT_GE(budget, 1);
  const std::string ended = run_in_child(
      [&] {
        // glibc's malloc reserves 64 MiB of address space for each of up to
        // eight arenas per core; a few leave the limit to the threads.
        mallopt(M_ARENA_MAX, 4);
        // Room for 2 GiB more than the process maps now (a test program
        // that ran others first maps more than a fresh one).
        const rlim_t cap_bytes = mapped_bytes() + (rlim_t{2} << 30);
        const rlimit cap{cap_bytes, cap_bytes};
        if (setrlimit(RLIMIT_AS, &cap) != 0) return false;
        Callers callers;
        callers.count = kCallers;
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, size_t{256} << 10);
        std::vector<pthread_t> threads(kCallers);
        for (pthread_t& thread : threads)
          if (pthread_create(&thread, &small, &call_in_thread, &callers) != 0) return false;
        for (const pthread_t thread : threads) pthread_join(thread, nullptr);
        pthread_attr_destroy(&small);
        const int limit = 1 + kCallers + parallel::team_thread_budget();
        return callers.wrong.load() == 0 && callers.most_threads.load() <= limit &&
               parallel::team_threads_held() == 0;
      },
      120);
  EXPECT_EQ(ended, "passed");
}

// Callers that each open teams of eight beside a cap, started together in a
// child: none may meet the runtime's "Thread creation failed" (which ends
// the process with status 1), every loop must finish right, and the
// process's threads stay within `most` once the callers run.
struct CappedRun {
  int callers = 8;
  int most_threads = 0;  // besides the main thread and the callers; 0: no check
  int least_threads = 0;  // of the busiest moment, besides them
};

bool callers_finish(const CappedRun& run) {
  Callers callers;
  callers.count = run.callers;
  callers.team = 8;
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, size_t{256} << 10);
  std::vector<pthread_t> threads(size_t(run.callers));
  for (pthread_t& thread : threads)
    if (pthread_create(&thread, &small, &call_in_thread, &callers) != 0) return false;
  for (const pthread_t thread : threads) pthread_join(thread, nullptr);
  pthread_attr_destroy(&small);
  const int besides = callers.most_threads.load() - 1 - run.callers;
  if (callers.wrong.load() != 0 || besides < run.least_threads) return false;
  return run.most_threads == 0 || besides <= run.most_threads;
}

// A user of its own for a child of a root test run: RLIMIT_NPROC binds
// every user but root, and counts all of the user's tasks, so the child
// takes a user id that no other process has.
bool become_user_of_its_own() {
  const uid_t uid = 200000 + uid_t(getpid() % 100000);
  return setgid(uid) == 0 && setuid(uid) == 0;
}

// RLIMIT_NPROC six tasks above the main thread and the callers: the
// threads the pools hold count twice (as tasks, and as threads the runtime
// may start again), so one team of up to four threads forms, where the
// budget of four per core alone would have the runtime start tens.
bool task_cap(CappedRun& run) {
  if (!become_user_of_its_own()) return false;
  const rlim_t tasks = rlim_t(1 + run.callers + 6);
  const rlimit cap{tasks, tasks};
  run.most_threads = 6 - int(parallel::kSpareTasks);
  run.least_threads = 2;
  return setrlimit(RLIMIT_NPROC, &cap) == 0;
}

// A cap on the address space 400 MiB above what the process maps: team
// threads may take a quarter of that, each its default 8 MiB stack and the
// 64 MiB a malloc arena of its own reserves, one thread; a budget from the
// cap's total would start tens of threads.
bool address_space_cap(CappedRun& run) {
  mallopt(M_ARENA_MAX, 1);
  const rlim_t cap_bytes = mapped_bytes() + (rlim_t{400} << 20);
  const rlimit cap{cap_bytes, cap_bytes};
  run.most_threads = 1;
  run.least_threads = 1;
  return setrlimit(RLIMIT_AS, &cap) == 0;
}

// A process that may run on one core (taskset -c N) holds four team
// threads, not four per online core.
bool one_core(CappedRun& run) {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &cores)) ++first;
  CPU_ZERO(&cores);
  CPU_SET(first, &cores);
  run.callers = 16;
  run.most_threads = 4;
  run.least_threads = 4;
  return sched_setaffinity(0, sizeof cores, &cores) == 0 && parallel::team_thread_budget() == 4;
}

TEST(TeamBudget, CallersUnderCapsFinish) {
  struct Case {
    const char* name;
    bool (*cap)(CappedRun&);
    const char* cannot;  // why the case cannot run here, or null
  };
  const Case cases[] = {
      {"RLIMIT_NPROC", task_cap, getuid() != 0 ? "needs root to give the child a user of its own" : nullptr},
      // The sanitizer runtime maps its shadow beyond what such a cap leaves.
      {"RLIMIT_AS", address_space_cap, reference::kUnderSanitizers ? "under the sanitizer runtime" : nullptr},
      {"one core", one_core, omp_get_num_places() > 0 ? "OMP_PLACES fixes the cores at the runtime's start" : nullptr},
  };
  for (const Case& c : cases) {
    if (c.cannot != nullptr) {
      std::printf("%s: not run, %s\n", c.name, c.cannot);
      continue;
    }
    const std::string ended = run_in_child(
        [&] {
          CappedRun run;
          return c.cap(run) && callers_finish(run);
        },
        60);
    EXPECT_EQ(ended, "passed") << c.name;
  }
}

// One thread's teams take the whole budget, a second caller's run in the
// calling thread until the first thread ends and gives its pool back.
TEST(TeamBudget, ATeamBeyondTheBudgetRunsInTheCallingThread) {
  const std::string ended = run_in_child(
      [] {
        const int budget = parallel::team_thread_budget();
        if (parallel::team_threads_held() != 0) return false;
        std::atomic<int> stage{0};
        int first_team = 0, second_team = 0, after_end = 0;
        pthread_t holder;
        struct Holder {
          std::atomic<int>* stage;
          int budget, *team;
        } holding{&stage, budget, &first_team};
        auto hold = [](void* argument) -> void* {
          Holder& h = *static_cast<Holder*>(argument);
          *h.team = parallel::budgeted_team(h.budget + 1);
          h.stage->store(1);
          while (h.stage->load() < 2) sched_yield();
          return nullptr;
        };
        if (pthread_create(&holder, nullptr, hold, &holding) != 0) return false;
        while (stage.load() < 1) sched_yield();
        second_team = parallel::budgeted_team(4);
        stage.store(2);
        pthread_join(holder, nullptr);
        after_end = parallel::budgeted_team(4);
        return first_team == budget + 1 && second_team == 1 && after_end == 4 &&
               parallel::team_threads_held() == 3;
      },
      kHangSeconds);
  EXPECT_EQ(ended, "passed");
}

}  // namespace
}  // namespace engine_test
