// Noisy runs started together under one memory limit. Several processes
// start at once, each under an address-space cap that the runs of its
// threads share, as runs in one memory cgroup share its limit. A road that
// read the memory left once, at its start, saw what the others saw and took
// its half of it like each of them: together more than there was. Every run
// must finish, with the counts its seed draws alone and without a limit:
// whether a state is kept, and where the density matrix no longer fits,
// whether it gives way to the trajectories, changes no count.

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Noise/StandardChannels.h"
#include "Operators/internal/ExpectationValue.h"
#include "core/engine/ChildProcess.h"
#include "core/noisyrun/NoisyRunSupport.h"
#include "reference/Sanitizers.h"

using namespace Korvo3;
using internal::NoisyRoad;

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr int kProcesses = 3;
constexpr int kRunsPerProcess = 3;

struct Outcome {
  std::vector<uint64_t> counts;
  uint64_t paths = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome seeded_run(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model, NoisyRoad road,
                   uint64_t seed) {
  noisy_test::seed_engines(seed);
  Outcome out;
  out.counts = internal::noisy_odd_counts(prog, op, shots, model, road, &out.paths);
  return out;
}

// `run` in a child with a team of one, so that this process holds none of
// its memory: the children forked later find no freed heap in it to use
// beside their caps. Empty counts where the child failed.
Outcome alone_in_child(const std::function<Outcome()>& run) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    omp_set_num_threads(1);
    Outcome out;
    try {
      out = run();
    } catch (...) {
    }
    std::vector<uint64_t> message{out.paths, out.counts.size()};
    message.insert(message.end(), out.counts.begin(), out.counts.end());
    const ssize_t bytes = ssize_t(message.size() * sizeof(uint64_t));
    _exit(write(ends[1], message.data(), size_t(bytes)) == bytes ? 0 : 1);
  }
  close(ends[1]);
  std::vector<uint64_t> message;
  uint64_t word = 0;
  while (child > 0 && read(ends[0], &word, sizeof word) == ssize_t(sizeof word)) message.push_back(word);
  close(ends[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  Outcome out;
  if (message.size() < 2 || message.size() != 2 + message[1]) return out;
  out.paths = message[0];
  out.counts.assign(message.begin() + 2, message.end());
  return out;
}

// `processes` children forked at once, each running `check`; how each ended
// ("passed", "failed", "ended by signal N", "killed by its time limit").
std::vector<std::string> run_together(int processes, const std::function<bool()>& check, int seconds) {
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) children.push_back(engine_test::start_child(check));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> ended;
  for (const pid_t child : children) ended.push_back(engine_test::wait_for_child(child, deadline, seconds));
  return ended;
}

// In a child: `more` bytes of address space beside what it maps, then
// kRunsPerProcess runs at once, each on a thread of its own with a team of
// one; true where every run finished and their outcomes pass `expected`.
bool runs_under_one_cap(size_t more, const std::function<Outcome()>& run,
                        const std::function<bool(const std::vector<Outcome>&)>& expected) {
  if (!engine_test::cap_address_space(more)) return false;
  std::vector<Outcome> outcomes(kRunsPerProcess);
  std::vector<char> finished(kRunsPerProcess, 0);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRunsPerProcess; ++r)
    threads.emplace_back([&, r] {
      omp_set_num_threads(1);
      try {
        outcomes[size_t(r)] = run();
        finished[size_t(r)] = 1;
      } catch (...) {
      }
    });
  for (std::thread& t : threads) t.join();
  return std::all_of(finished.begin(), finished.end(), [](char f) { return f != 0; }) && expected(outcomes);
}

TEST(NoisyRoadsUnderOneLimit, BranchWalksStartedTogetherKeepWhatStillFits) {
  // Amplitude damping after every RY of 15 qubits: a state of 512 KB, and
  // more than 64 MB of them kept by a run that has the room, which, read at
  // a run's start, is half of what its process may still map. Three runs at
  // once under a cap of 300 MB each read the same room and together take
  // more than the cap holds; reading what is left as they keep states, they
  // keep fewer as it runs out.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  const size_t n = 15;
  QProg prog;
  for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {0.3 + 0.17 * double(q)});
  for (size_t q = 0; q + 1 < n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {1.9 - 0.11 * double(q)});
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_all_qubit_rozudav_error(amplitude_damping_error(0.05), RY);
  const PauliOperator op(std::vector<std::string>{"Z0 Z14", "X3 Y9", "Z7"}, std::vector<std::complex<double>>(3, 1.0));
  const size_t shots = 500;
  const uint64_t seed = 9100;
  const Outcome alone =
      alone_in_child([&] { return seeded_run(prog, op, shots, model, NoisyRoad::trajectories, seed); });
  ASSERT_EQ(alone.counts.size(), 3u);
  const std::vector<std::string> ended = run_together(
      kProcesses,
      [&] {
        return runs_under_one_cap(
            300 * kMiB, [&] { return seeded_run(prog, op, shots, model, NoisyRoad::automatic, seed); },
            [&](const std::vector<Outcome>& outcomes) {
              return std::all_of(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o == alone; });
            });
      },
      120);
  for (const std::string& e : ended) EXPECT_EQ(e, "passed");
}

TEST(NoisyRoadsUnderOneLimit, DensityMatricesThatNoLongerFitGiveWayToTheWalk) {
  // Twelve qubits, depolarizing 0.3 after each RY, 10,000 shots a term:
  // nearly every shot draws a sequence of branches of its own, and the
  // density matrix (256 MB) is the cheaper road. Half of what a cap of
  // 900 MB leaves beside the runs' threads holds it when each run chooses;
  // three of them do not fit at once. The first takes its road, and those
  // that find no room for theirs when they allocate it take the trajectories.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "an address-space cap under the sanitizer runtime";
  const size_t n = 12;
  QProg prog;
  for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {0.2 + 0.1 * double(q)});
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
  NoiseModel model;
  model.add_all_qubit_rozudav_error(depolarizing_error(0.3), RY);
  const PauliOperator op(std::vector<std::string>{"Z0 Z1", "X11"}, std::vector<std::complex<double>>(2, 1.0));
  const size_t shots = 10000;
  const uint64_t seed = 9400;
  const Outcome density =
      alone_in_child([&] { return seeded_run(prog, op, shots, model, NoisyRoad::density_matrix, seed); });
  const Outcome walk = alone_in_child([&] { return seeded_run(prog, op, shots, model, NoisyRoad::trajectories, seed); });
  ASSERT_EQ(density.counts.size(), 2u);
  ASSERT_EQ(density.paths, 0u);
  ASSERT_GT(walk.paths, 0u);
  const std::vector<std::string> ended = run_together(
      kProcesses,
      [&] {
        return runs_under_one_cap(
            900 * kMiB, [&] { return seeded_run(prog, op, shots, model, NoisyRoad::automatic, seed); },
            [&](const std::vector<Outcome>& outcomes) {
              const auto by_density = std::count(outcomes.begin(), outcomes.end(), density);
              const auto by_walk = std::count(outcomes.begin(), outcomes.end(), walk);
              return by_density >= 1 && by_density + by_walk == kRunsPerProcess;
            });
      },
      120);
  for (const std::string& e : ended) EXPECT_EQ(e, "passed");
}

}  // namespace
