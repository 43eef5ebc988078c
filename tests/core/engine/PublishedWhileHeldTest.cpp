// Grants that a call holds while it makes and writes its buffers over a
// while, not a stretch at a time, are seen by the other processes of its
// limited memory cgroup until they are written: a watcher process in the
// same group finds them among the published grants while the call runs.
// And a writers' turn that one thread holds is still held, as another
// process sees it, after other threads of the process made their first
// turns at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/Threads/internal/LimitedLevels.h"
#include "Core/Threads/internal/PublishedGrants.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "Transpiler/Transpiler.h"
#include "Utils/MeasuredMember.h"
#include "Utils/internal/WritersTurn.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/EngineTestSupport.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/DenseReference.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;
using Complex = std::complex<double>;

constexpr size_t kLimit = size_t{1} << 30;
// A call is made again until the watcher has seen its grant, at most this
// long: each holds it for most of its run.
constexpr auto kWatch = std::chrono::seconds(60);
// A child's own limit: a call of 0.1-2 s alone takes 20-60 times that on
// cores that other work keeps busy, and the last call the watch allows runs
// to its end; the verdict is what was published, not how fast.
constexpr int kChildSeconds = 400;

using engine_test::first_qubits;
using engine_test::noisy_expectation;
using engine_test::seeded_amplitudes;

Eigen::MatrixXcd random_matrix(Eigen::Index side, unsigned seed) {
  const std::vector<Complex> values = seeded_amplitudes(size_t(side * side), seed);
  return Eigen::Map<const Eigen::MatrixXcd>(values.data(), side, side);
}

// A call that holds a grant of at least kMeasuredAllocation while it makes
// its buffers, its inputs made before the children fork.
struct Row {
  const char* name;
  std::function<std::function<void()>()> prepare;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"the passes after an oracle's synthesis on 7 qubits",
       [] {
         auto circuit = std::make_shared<QCircuit>();
         *circuit << QOracle(first_qubits(7), reference::random_unitary(128, 11));
         return [circuit] {
           Transpiler().transpile(QProg(*circuit), std::vector<std::vector<int>>{}, std::unordered_map<int, int>{},
                                  1, {"CNOT", "U3"});
         };
       }},
      {"the Kraus operators of a Choi matrix on 5 qubits",
       [] {
         std::vector<Eigen::MatrixXcd> operators;
         for (unsigned k = 0; k < 320; ++k) operators.push_back(random_matrix(32, 100 + k) / 32.0);
         auto choi = std::make_shared<RozudavInformation::Choi>(RozudavInformation::Kraus(operators));
         return [choi] { const RozudavInformation::Kraus kraus(*choi); };
       }},
      {"a composition of two lists of 32 noise operators on 4 qubits",
       [] {
         auto list = std::make_shared<KarusMatrices>();
         for (unsigned k = 0; k < 32; ++k) list->push_back(seeded_amplitudes(256, 200 + k));
         return [list] { NoiseUtils::get_compose_karus_matrices(*list, *list); };
       }},
      {"a state of 19 qubits",
       [] {
         return [] {
           QStateCPU<double> state;
           state.set_qubits_num(19);
           state.init_state();
         };
       }},
      {"a table of 100000 noncollapsing shots of a chain",
       [] {
         return [] {
           QStateMPS chain;
           chain.init_state(0, 0, 4);
           chain.measure_all_noncollapsing(first_qubits(4), 100000);
         };
       }},
      {"a copy of a noise node of 2048 operators on 4 qubits",
       [] {
         KarusMatrices operators;
         for (unsigned k = 0; k < 2048; ++k) operators.push_back(seeded_amplitudes(256, 300 + k));
         auto node = std::make_shared<Karus>(first_qubits(4), std::move(operators));
         return [node] { const Karus copy = *node; };
       }},
      // States of 16 MiB, which the run's own states write a stretch at a
      // time, kept whole beside them; rho of 256 MiB, and of 16 MiB, which
      // a state of its size would write a stretch at a time.
      {"a noisy run by fixed branches keeping states of 20 qubits",
       [] { return noisy_expectation(20, depolarizing_error(0.02), {"Z0 Z19"}, 20); }},
      {"a branch walk keeping states of 20 qubits",
       [] { return noisy_expectation(20, amplitude_damping_error(0.1), {"Z0 Z19"}, 20); }},
      {"the density road's matrix of 12 qubits",
       [] { return noisy_expectation(12, depolarizing_error(0.3), {"Z0 Z1", "X11"}, 10000); }},
      {"the density road's matrix of 10 qubits",
       [] { return noisy_expectation(10, depolarizing_error(0.3), {"Z0 Z1", "X9"}, 10000); }},
  };
  return table;
}

// A process forked from this one, in its group, that writes a byte to the
// returned descriptor once another process of the group has published at
// least kMeasuredAllocation bytes, and ends when it has or by `until`.
std::optional<std::pair<pid_t, int>> start_watcher(std::chrono::steady_clock::time_point until) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(pipe_ends[0]);
    while (std::chrono::steady_clock::now() < until)
      if (parallel::published_by_others() >= kMeasuredAllocation) {
        const char byte = 'y';
        _exit(write(pipe_ends[1], &byte, 1) == 1 ? 0 : 1);
      }
    _exit(1);
  }
  close(pipe_ends[1]);
  return std::make_pair(pid, pipe_ends[0]);
}

bool heard(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return poll(&ready, 1, 0) == 1 && read(fd, &byte, 1) == 1 && byte == 'y';
}

// The row's call made again and again, in the group, until the watcher saw
// its grant published.
bool seen_published(const std::function<void()>& call, const engine_test::TestGroup& group, const char* name) {
  if (!group.enter()) return false;
  const auto until = std::chrono::steady_clock::now() + kWatch;
  const std::optional<std::pair<pid_t, int>> watcher = start_watcher(until);
  if (!watcher) return false;
  bool seen = false;
  size_t calls = 0;
  while (!seen && std::chrono::steady_clock::now() < until) {
    call();
    ++calls;
    seen = heard(watcher->second);
  }
  kill(watcher->first, SIGKILL);
  waitpid(watcher->first, nullptr, 0);
  if (!seen) std::fprintf(stderr, "%s: nothing published in %zu calls\n", name, calls);
  return seen;
}

class GrantsHeldWhileWritten : public ::testing::TestWithParam<size_t> {};

TEST_P(GrantsHeldWhileWritten, ArePublishedToTheOtherProcessesOfTheGroup) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const Row& row = rows().at(GetParam());
  const std::function<void()> call = row.prepare();
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kLimit);
  if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
  EXPECT_EQ(engine_test::run_in_child([&] { return seen_published(call, *group, row.name); }, kChildSeconds), "passed")
      << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, GrantsHeldWhileWritten, ::testing::Range(size_t{0}, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char* c = rows().at(info.param).name; *c != 0; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Whether a process other than this one holds a lock on every turns file
// of this process's limited levels: asked from a forked child.
bool turns_held_as_others_see() {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const std::vector<int> files = parallel::limited_level_files("turns");
    for (const int fd : files) {
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fcntl(fd, F_GETLK, &whole) != 0 || whole.l_type == F_UNLCK) _exit(1);
    }
    _exit(files.empty() ? 1 : 0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Threads of a fresh process making their first turns at once, one of them
// holding its turn: each round a forked child, whose first use it is.
constexpr size_t kTurnRounds = 60, kTurnThreads = 8;

bool turn_kept(const engine_test::TestGroup& group) {
  for (size_t round = 0; round < kTurnRounds; ++round) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (!group.enter()) _exit(2);
      std::atomic<size_t> ready{0};
      std::atomic<bool> go{false};
      std::atomic<size_t> done{0};
      bool held = false;
      std::vector<std::thread> threads;
      for (size_t t = 0; t < kTurnThreads; ++t)
        threads.emplace_back([&, t] {
          ++ready;
          while (!go.load()) std::this_thread::yield();
          if (t == 0) {
            const WritersTurn turn;
            while (done.load() + 1 < kTurnThreads) std::this_thread::yield();
            held = turn.taken() && turns_held_as_others_see();
          } else {
            WritersTurn::limited();
            ++done;
          }
        });
      while (ready.load() < kTurnThreads) std::this_thread::yield();
      go = true;
      for (std::thread& thread : threads) thread.join();
      _exit(held ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "round %zu: the turn was not held as another process sees it\n", round);
      return false;
    }
  }
  return true;
}

TEST(WritersTurn, HeldWhileOtherThreadsMakeTheirFirstTurns) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(kLimit);
  if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
  EXPECT_EQ(engine_test::run_in_child([&] { return turn_kept(*group); }, kChildSeconds), "passed");
}

}  // namespace
