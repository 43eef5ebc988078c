// Where a LAPACK stage's team pays: the stages of the Hermitian checks
// (eigenvalues only: DensityMatrix(data), is_valid, Matrix.L2) and of the
// singular value decomposition (Kraus from a Choi matrix that is not
// Hermitian) at each side, in four ways, in turn within every round:
//
//   one     OMP_NUM_THREADS's team cut to one thread
//   team    every step on the whole team, whatever its rows and the load
//           (without busy loops only: beside them its short regions wait
//           for a descheduled thread at every join, some 100 times slower)
//   watch   every step on the team the load watch gives, whatever its rows
//   rules   the library's rules (one thread for steps below kLapackTeamRows)
//
// beside 0 to 3 busy loops (processes spinning, each pinned to one of the
// cores the run is pinned to, in turn). Pin the run and give it the team:
//
//   OMP_NUM_THREADS=4 taskset -c 4-7 build/bench/lapack_team_rows_bench
//       [sides=128,256,512,1024,2048] [loops=0,1,2,3] [rounds=5] [team=1]
//
// (team=0 leaves the whole team out, also without busy loops.)
//
// Prints, per number of loops, route and side, the median over the rounds
// of each way's time (ms, the median of a few calls in each round) and its
// ratio to one thread's of the same rounds.

#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Core>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Median.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/SvdStages.h"

namespace {

namespace parallel = Korvo3::parallel;
using bench_figures::median;

std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  return out;
}

Eigen::MatrixXcd random_matrix(Eigen::Index side, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd m(side, side);
  for (Eigen::Index j = 0; j < side; ++j)
    for (Eigen::Index i = 0; i < side; ++i) m(i, j) = {normal(engine), normal(engine)};
  return m;
}

// `count` processes spinning, the i-th pinned to cores[i % cores.size()].
std::vector<pid_t> start_busy_loops(int count, const std::vector<int>& cores) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cores[size_t(i) % cores.size()], &set);
      sched_setaffinity(0, sizeof set, &set);
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
    if (child > 0) children.push_back(child);
  }
  return children;
}

void stop_busy_loops(const std::vector<pid_t>& children) {
  for (const pid_t child : children) kill(child, SIGKILL);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
}

struct Way {
  const char* name;
  int threads;  // 0: the process's count
  parallel::TeamRules rules;
};

double seconds_of(const std::function<void()>& call) {
  const auto began = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"sides", "128,256,512,1024,2048"}, {"loops", "0,1,2,3"},
                                             {"rounds", "5"}, {"team", "1"}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) options[arg.substr(0, equals)] = arg.substr(equals + 1);
  }
  const std::vector<int> sides = numbers(options["sides"]), loop_counts = numbers(options["loops"]);
  const int rounds = std::atoi(options["rounds"].c_str());
  const bool whole_team = options["team"] != "0";
  std::vector<int> cores;
  {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  const int count = omp_get_max_threads();
  const std::vector<Way> ways{{"one", 1, {true, true}},
                              {"team", 0, {false, false}},
                              {"watch", 0, {false, true}},
                              {"rules", 0, {true, true}}};
  std::map<int, Eigen::MatrixXcd> hermitian, general;
  for (const int side : sides) {
    const Eigen::MatrixXcd a = random_matrix(side, 7 + uint64_t(side));
    hermitian[side] = a + a.adjoint();
    general[side] = a;
  }
  const std::vector<std::pair<const char*, std::function<void(int)>>> routes{
      {"eigenvalues", [&](int side) { Utils::hermitian_eigen(hermitian[side], nullptr, "eigen"); }},
      {"svd", [&](int side) { Utils::singular_value_decomposition(general[side], "svd"); }}};
  std::printf("cores %zu, OpenMP count %d, %d rounds\n", cores.size(), count, rounds);
  std::fflush(stdout);
  for (const int loops : loop_counts) {
    const std::vector<pid_t> busy = start_busy_loops(loops, cores);
    // The load watch reads the counters after some tens of milliseconds.
    for (int i = 0; i < 100 && !parallel::load_read_from_counters(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::tuple<std::string, int, std::string>, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round)
      for (const auto& [route, call] : routes)
        for (const int side : sides) {
          // Calls in a round: enough for some 0.2 s of one thread.
          const int calls = side <= 256 ? 5 : side <= 512 ? 3 : 1;
          for (const Way& way : ways) {
            if ((loops > 0 || !whole_team) && way.threads == 0 && !way.rules.watch_load) continue;
            parallel::set_team_rules(way.rules);
            omp_set_num_threads(way.threads > 0 ? way.threads : count);
            std::vector<double> each;
            for (int k = 0; k < calls; ++k) each.push_back(seconds_of([&] { call(side); }));
            times[{route, side, way.name}].push_back(median(each));
            std::fprintf(stderr, "%d loops, round %d: %s %d %s %.4g ms\n", loops, round, route, side, way.name,
                         median(each) * 1e3);
          }
        }
    parallel::set_team_rules({true, true});
    omp_set_num_threads(count);
    stop_busy_loops(busy);
    std::printf("\n%d busy loops: ms (over one thread)\n| route | side |", loops);
    for (const Way& way : ways) std::printf(" %s |", way.name);
    std::printf("\n|---|---:|");
    for (size_t w = 0; w < ways.size(); ++w) std::printf("---:|");
    std::printf("\n");
    for (const auto& [route, call] : routes)
      for (const int side : sides) {
        const double one = median(times[{route, side, "one"}]);
        std::printf("| %s | %d |", route, side);
        for (const Way& way : ways) {
          const double t = median(times[{route, side, way.name}]);
          if (t == 0)
            std::printf(" |");
          else if (std::string(way.name) == "one")
            std::printf(" %.4g |", t * 1e3);
          else
            std::printf(" %.4g (%.2f) |", t * 1e3, t / one);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
  }
  return 0;
}
