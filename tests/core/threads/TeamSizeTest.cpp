// Kernel families give the same results whatever the team, just below and
// at their break-even sizes (where the serial and the team roads meet), and
// the team rules themselves: serial below the break-even, one thread inside
// a parallel region, teams again in a forked child (in the calling thread
// when forked inside a region), never more threads than asked for.

#include <gtest/gtest.h>
#include <sched.h>

#include <Eigen/Core>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/Threads/internal/CpuQuota.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamBudget.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

using Korvo3::GateType;
using Korvo3::QStateCPU;
namespace parallel = Korvo3::parallel;

// Teams as the break-even sizes choose them, not trimmed by the load of a
// shared test machine.
class TeamsWithoutLoadWatch {
 public:
  TeamsWithoutLoadWatch() : m_saved(parallel::team_rules()) { parallel::set_team_rules({true, false}); }
  ~TeamsWithoutLoadWatch() { parallel::set_team_rules(m_saved); }

 private:
  parallel::TeamRules m_saved;
};

std::vector<cd> spread_state(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<cd> amps(size_t{1} << n);
  double norm = 0;
  for (cd& a : amps) {
    a = {normal(engine), normal(engine)};
    norm += std::norm(a);
  }
  for (cd& a : amps) a /= std::sqrt(norm);
  return amps;
}

struct Family {
  parallel::Work work;
  std::string name;
  // Acts on the state and returns whatever it reads out (empty for gates).
  std::function<std::vector<double>(QStateCPU<double>&)> run;
};

std::vector<Family> families() {
  const double c = std::cos(0.35), s = std::sin(0.35);
  const std::vector<cd> ry = {c, -s, s, c};
  const std::vector<cd> rz = {std::polar(1.0, -0.4), 0.0, 0.0, std::polar(1.0, 0.4)};
  std::vector<cd> dense(64);
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) dense[8 * r + k] = std::polar(1.0 / std::sqrt(8.0), 2 * M_PI * r * k / 8.0 + 0.3 * k);
  const double h = 1 / std::sqrt(2.0);
  const std::vector<cd> hadamard = {h, h, h, -h};
  const std::vector<cd> phase = {1.0, 0.0, 0.0, cd(0, 1)};
  std::vector<cd> cnot(16), cz(16);
  for (int i = 0; i < 4; ++i) cz[5 * i] = i == 3 ? -1.0 : 1.0;
  cnot[0] = cnot[5] = cnot[11] = cnot[14] = 1.0;
  return {
      {parallel::Work::gate, "gate",
       [=](QStateCPU<double>& st) {
         st.apply_single_gate(1, ry, false, GateType::RY);
         st.apply_single_gate(4, hadamard, false, GateType::H);
         st.apply_double_gate(0, 3, cnot, false, GateType::CNOT);
         st._single_qubit_normal_unitary(2, ry, true);
         return std::vector<double>{};
       }},
      {parallel::Work::diagonal, "diagonal",
       [=](QStateCPU<double>& st) {
         st.apply_single_gate(2, rz, false, GateType::RZ);
         st.apply_single_gate(0, phase, true, GateType::S);
         st.apply_double_gate(1, 5, cz, false, GateType::CZ);
         return std::vector<double>{};
       }},
      {parallel::Work::dense_gate, "dense_gate",
       [=](QStateCPU<double>& st) {
         st.apply_gate({0, 3, 5}, dense, false);
         st.apply_control_gate({1, 2, 6}, {4}, dense, true);
         return std::vector<double>{};
       }},
      {parallel::Work::reduction, "reduction",
       [](QStateCPU<double>& st) {
         std::vector<double> probabilities(4, 0.0);
         st.pmeasure({1, 3}, probabilities);
         const std::vector<cd> x = {0.0, 1.0, 1.0, 0.0};
         probabilities.push_back(st.get_expectation_value({2}, x));
         return probabilities;
       }},
      {parallel::Work::copy, "copy",
       [](QStateCPU<double>& st) {
         std::vector<cd> out;
         st.get_state_vector(out);
         QStateCPU<double> other;
         other.init_state(st.qubits_num(), out);
         st = other;
         return std::vector<double>{};
       }},
  };
}

TEST(TeamSize, FamiliesAgreeAcrossTeamsOnBothSidesOfTheirBreakEven) {
  TeamsWithoutLoadWatch rules;
  for (const Family& family : families()) {
    const size_t at = static_cast<size_t>(std::countr_zero(parallel::break_even(family.work)));
    for (size_t n : {at - 1, at}) {
      SCOPED_TRACE(family.name + " on " + std::to_string(n) + " qubits");
      const std::vector<cd> initial = spread_state(n, 40 + n);
      std::vector<cd> serial_state;
      std::vector<double> serial_values;
      for (int threads : {1, 2, 3, 8}) {
        ThreadCount count(threads);
        QStateCPU<double> state;
        state.init_state(n, initial);
        const std::vector<double> values = family.run(state);
        const std::vector<cd> result = state.get_state_vector();
        if (threads == 1) {
          serial_state = result;
          serial_values = values;
          continue;
        }
        ASSERT_EQ(result.size(), serial_state.size());
        double worst = 0;
        for (size_t i = 0; i < result.size(); ++i) worst = std::max(worst, std::abs(result[i] - serial_state[i]));
        EXPECT_LE(worst, 1e-15) << threads << " threads";
        EXPECT_EQ(values, serial_values) << threads << " threads";  // sums in a fixed order
      }
    }
  }
}

TEST(TeamSize, TeamRules) {
  TeamsWithoutLoadWatch rules;
  ThreadCount four(4);
  for (parallel::Work work : {parallel::Work::gate, parallel::Work::diagonal, parallel::Work::dense_gate,
                              parallel::Work::reduction, parallel::Work::copy}) {
    const uint64_t size = parallel::break_even(work);
    EXPECT_TRUE(std::has_single_bit(size));
    EXPECT_EQ(parallel::team(work, size / 2), 1);
    EXPECT_EQ(parallel::team(work, size), 4);
  }
  EXPECT_EQ(parallel::machine_team(3), 3);
  int inside = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    inside = parallel::machine_team(4);
  }
  EXPECT_EQ(inside, 1);

  parallel::set_team_rules({true, true});
  for (int wanted : {1, 2, 8, 64}) {
    const int team = parallel::machine_team(wanted);
    EXPECT_GE(team, 1);
    EXPECT_LE(team, wanted);
  }
}

// Eigen's products ask omp_get_max_threads() (through Eigen::nbThreads) for
// their team: inside a ProductTeam that is no more than the cores the
// process may use, whatever the thread count was, and the count comes back
// when the guard ends, also by an exception; inside a region it is 1.
TEST(TeamSize, ProductTeamKeepsEigenToTheUsableCores) {
  const int usable = parallel::usable_cores();
  for (const int asked : {1, 2, usable, usable + 1, 1000}) {
    ThreadCount count(asked);
    {
      const parallel::ProductTeam team;
      EXPECT_GE(omp_get_max_threads(), 1) << asked;
      EXPECT_LE(omp_get_max_threads(), std::min(asked, usable)) << asked;
      EXPECT_EQ(Eigen::nbThreads(), omp_get_max_threads()) << asked;
    }
    EXPECT_EQ(omp_get_max_threads(), asked);
    EXPECT_THROW(
        {
          const parallel::ProductTeam team;
          throw std::runtime_error("cancelled");
        },
        std::runtime_error);
    EXPECT_EQ(omp_get_max_threads(), asked);
  }
  ThreadCount count(1000);
  int inside = 0, after = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    {
      {
        const parallel::ProductTeam team;
        inside = omp_get_max_threads();
      }
      after = omp_get_max_threads();
    }
  }
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(after, 1000);
}

// What each kind of dense work asks of Eigen: nothing below the size at
// which Eigen's products open a region (the thread count stays as set);
// otherwise no more than the usable cores within the quota, and every one of
// them with the load watch off (product_team's rules beside other work are
// TeamProductTest's). Inside a region every one is 1.
TEST(TeamSize, DenseWorkTakesTheTeamItGainsFrom) {
  const int usable = parallel::usable_cores();
  const std::optional<int> quota = parallel::cpu_quota_cores();
  const int allowed = std::min(usable, quota.value_or(usable));
  const double fine = std::ceil(std::cbrt(parallel::kEigenRegionWork));
  const double coarse = std::ceil(std::cbrt(parallel::kCoarseProductWork));
  const double small = fine / 2;
  ASSERT_LT(small * small * small, parallel::kEigenRegionWork);
  ASSERT_GE(fine * fine * fine, parallel::kEigenRegionWork);
  ASSERT_LT(fine * fine * fine, parallel::kCoarseProductWork);
  ASSERT_GE(coarse * coarse * coarse, parallel::kCoarseProductWork);
  struct Case {
    parallel::DenseWork work;
    bool left_as_set;  // below Eigen's region size
  };
  const Case cases[] = {
      {parallel::DenseWork::product(small, small, small), true},
      {parallel::DenseWork::decomposition(small, small), true},
      {parallel::DenseWork::product(coarse, 1, 1), true},
      {parallel::DenseWork::product(fine, fine, fine), false},
      {parallel::DenseWork::decomposition(coarse, coarse), false},
      {parallel::DenseWork::decomposition(fine, 4 * coarse * coarse), false},
      {parallel::DenseWork::product(coarse, coarse, coarse), false},
      {parallel::DenseWork::product(fine, coarse * coarse * coarse / (fine * fine), fine), false},
  };
  const parallel::TeamRules saved = parallel::team_rules();
  for (const bool watch : {true, false}) {
    parallel::set_team_rules({true, watch});
    for (const int asked : {1, 2, usable + 1, 1000}) {
      ThreadCount count(asked);
      for (const Case& c : cases) {
        const std::string what = std::to_string(c.work.rows) + " x " + std::to_string(c.work.depth) + " x " +
                                 std::to_string(c.work.cols) + ", asked " + std::to_string(asked) +
                                 (watch ? ", load watched" : "");
        {
          const parallel::ProductTeam team(c.work);
          if (c.left_as_set)
            EXPECT_EQ(omp_get_max_threads(), asked) << what;
          else if (!watch)  // as asked, within the budget of team threads
            EXPECT_EQ(omp_get_max_threads(), std::min(asked, parallel::team_thread_budget() + 1)) << what;
          else
            EXPECT_LE(omp_get_max_threads(), std::min(asked, allowed)) << what;
          EXPECT_GE(omp_get_max_threads(), 1) << what;
        }
        EXPECT_EQ(omp_get_max_threads(), asked) << what;
      }
    }
  }
  parallel::set_team_rules(saved);
  ThreadCount count(1000);
  int inside = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    {
      const parallel::ProductTeam team(parallel::DenseWork::product(coarse, coarse, coarse));
      inside = omp_get_max_threads();
    }
  }
  EXPECT_EQ(inside, 1);
}

// Threads that start their region late were kept off their cores: the next
// teams leave them out at once (a cap still in force is cut further), but
// late threads alone never cut a team below two, until the rules are set
// again; with the load watch off nothing is cut.
TEST(TeamSize, LateThreadsCutTheNextTeams) {
  const parallel::TeamRules saved = parallel::team_rules();
  const int usable = parallel::usable_cores();
  if (usable < 4) GTEST_SKIP() << "needs four usable cores";
  struct Step {
    int team, late, at_most;
  };
  const std::vector<std::vector<Step>> cases = {
      {{4, 1, 3}},
      {{4, 2, 2}, {2, 1, 2}},
      {{4, 4, 2}},
      {{4, 1, 3}, {3, 1, 2}},
      {{3, 1, 2}, {4, 1, 2}},  // a larger team reported late does not lift the cap
  };
  for (const auto& steps : cases) {
    parallel::set_team_rules({true, true});
    const int64_t first_note = parallel::steady_ns();
    for (const Step& step : steps) {
      parallel::note_late_threads(step.team, step.late);
      const int team = parallel::machine_team(usable);
      EXPECT_GE(team, 1);
      // A test thread kept off its core past the hold sees the cap lifted.
      if (parallel::steady_ns() - first_note >= parallel::kLateHoldNs) break;
      EXPECT_LE(team, step.at_most) << step.team << " threads, " << step.late << " late";
    }
  }
  parallel::set_team_rules({true, false});
  parallel::note_late_threads(4, 3);
  EXPECT_EQ(parallel::machine_team(usable), usable);
  parallel::set_team_rules(saved);
}

// Other processes' load weighs on a team only where it cannot fit on the
// cores outside the process's own, and there in whole cores: a core counts
// as taken once more than half of it is. Two busy loops on our four cores
// read as 1.8 to 2.2 cores of load, and leave two threads either way.
TEST(TeamSize, FreeCoresCountCoresMoreThanHalfTakenOnOurs) {
  struct Case {
    int usable, online;
    double others;
    int expected;
  };
  const Case cases[] = {
      {4, 8, 0.0, 4},  {4, 8, 0.5, 4},  {4, 8, 1.0, 4},  {4, 8, 4.0, 4}, {4, 8, 4.4, 4}, {4, 8, 4.6, 3},
      {4, 8, 5.0, 3},  {4, 8, 7.0, 1},  {4, 8, 8.0, 1},  {4, 8, 40.0, 1}, {8, 8, 0.4, 8}, {8, 8, 0.6, 7},
      {8, 8, 1.0, 7},  {8, 8, 4.0, 4},  {8, 8, 8.0, 1},  {1, 1, 3.0, 1}, {2, 8, 6.4, 2}, {2, 8, 6.5, 1},
      {2, 8, 7.0, 1},  {4, 4, 1.8, 2},  {4, 4, 1.97, 2}, {4, 4, 2.0, 2}, {4, 4, 2.4, 2}, {4, 4, 2.6, 1},
      {4, 4, 1.4, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parallel::free_cores(c.usable, c.online, c.others), c.expected)
        << c.usable << " of " << c.online << " cores, others " << c.others;
}

// A load fades by wall time, not by how often loops ask: it halves every
// half-life and is forgotten within a second.
TEST(TeamSize, LoadFadesByWallTime) {
  const int64_t half_life = static_cast<int64_t>(parallel::kLoadHalfLifeNs);
  EXPECT_DOUBLE_EQ(parallel::faded_load(8.0, 0.0, 0), 8.0);
  EXPECT_DOUBLE_EQ(parallel::faded_load(8.0, 0.0, half_life), 4.0);
  EXPECT_DOUBLE_EQ(parallel::faded_load(8.0, 0.0, 3 * half_life), 1.0);
  EXPECT_DOUBLE_EQ(parallel::faded_load(8.0, 6.0, half_life), 6.0);  // a larger load seen now replaces it
  EXPECT_LT(parallel::faded_load(8.0, 0.0, 1'000'000'000), 0.01);
  EXPECT_DOUBLE_EQ(parallel::faded_load(2.0, 0.0, -5), 2.0);  // a clock read out of order fades nothing
}

// The cores the process may use, as OpenMP sees them at start. Also run
// with OMP_PROC_BIND=close OMP_PLACES=cores (see tests/CMakeLists.txt): the
// runtime then binds the calling thread to one core, and the team still
// spreads over all of them.
TEST(TeamSize, UsableCoresAreTheProcessesNotTheBoundThreads) {
  EXPECT_EQ(parallel::usable_cores(), omp_get_num_procs());
  if (omp_get_proc_bind() != omp_proc_bind_false && omp_get_num_places() > 0 && omp_get_num_procs() > 1) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_LT(CPU_COUNT(&set), omp_get_num_procs()) << "the calling thread is not bound: the case is not exercised";
  }
}

constexpr uint64_t kForkSumCount = uint64_t{1} << 20;

double fork_sum(int threads) {
  return parallel::reduce<double>(kForkSumCount, threads, [](uint64_t first, uint64_t last) {
    double total = 0;
    for (uint64_t i = first; i < last; ++i) total += 1.0 / static_cast<double>(i + 1);
    return total;
  });
}

// The team a loop asking for `threads` ran on: 1 where it opened no region
// of its own (inside a region, the body sees the enclosing team).
int team_of_a_loop(int threads) {
  const int caller_level = omp_get_level();
  std::atomic<int> team{1};
  parallel::for_range(kForkSumCount, threads, [&](uint64_t, uint64_t, int) {
    if (omp_get_level() == caller_level) return;
    int seen = team.load();
    while (omp_get_num_threads() > seen && !team.compare_exchange_weak(seen, omp_get_num_threads())) {
    }
  });
  return team.load();
}

// What a forked child must reproduce: a sum and an Eigen product as the
// parent computed them on its teams.
struct ParentAnswers {
  // The matrix is made inside the lambda: returned as is, NullaryExpr's
  // expression would be read after the engine it draws from is gone.
  Eigen::MatrixXd a = []() -> Eigen::MatrixXd {
    std::mt19937_64 engine(5);
    std::uniform_real_distribution<double> uniform(-1, 1);
    return Eigen::MatrixXd::NullaryExpr(300, 300, [&] { return uniform(engine); });
  }();
  double sum = fork_sum(2);
  Eigen::MatrixXd product = a * a;

  bool reproduced(int threads) const {
    return fork_sum(threads) == sum && (a * a - product).cwiseAbs().maxCoeff() <= 1e-12;
  }
};

// The OpenMP runtime's pool of idle threads does not survive fork; the
// library lets the forking thread's pool go before each fork, so the child
// starts new threads, also when the parent had opened regions before and
// another of its threads is inside one at the moment of the fork: the
// child's loops and Eigen's products get teams and give the parent's
// answers. Each child has a time limit: one that waits on a thread lost in
// the fork is killed, and fails the test.
TEST(TeamSize, AForkedChildRunsItsLoopsOnATeam) {
  ThreadCount two(2);
  // The parent's teams and the child's, whatever else runs on the test machine.
  TeamsWithoutLoadWatch rules;
  const ParentAnswers parent;
  for (const bool busy_parent : {false, true}) {
    SCOPED_TRACE(busy_parent ? "another thread inside a team at the fork" : "a quiet parent");
    struct Computing {
      std::atomic<bool> stop{false};
      std::thread thread;
      ~Computing() {
        stop.store(true);
        if (thread.joinable()) thread.join();
      }
    } other;
    if (busy_parent)
      other.thread = std::thread([&] {
        while (!other.stop.load()) fork_sum(2);
      });
    for (int fork_number = 0; fork_number < 8; ++fork_number) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const std::string end =
          run_in_child([&] { return team_of_a_loop(4) > 1 && Eigen::nbThreads() > 1 && parent.reproduced(4); }, kHangSeconds);
      ASSERT_EQ(end, "passed") << "fork " << fork_number;
    }
  }
}

// A thread inside a region cannot let its pool go before fork, and its
// child is inside that region too: there the child's loops and products run
// in the calling thread, finish and give the parent's answers, whether the
// region is a team (loops inside it run alone) or a team of one (loops
// inside it start a team of new threads).
TEST(TeamSize, AChildForkedInsideARegionFinishesItsLoops) {
  ThreadCount two(2);
  TeamsWithoutLoadWatch rules;
  const ParentAnswers parent;
  for (const int region_team : {2, 1}) {
    SCOPED_TRACE("forked inside a region of " + std::to_string(region_team) + " threads");
    std::string end;
#pragma omp parallel num_threads(region_team)
    {
#pragma omp master
      end = run_in_child([&] { return team_of_a_loop(2) == (region_team > 1 ? 1 : 2) && parent.reproduced(2); }, kHangSeconds);
    }
    EXPECT_EQ(end, "passed");
  }
}

// The pool let go before each fork comes back at the parent's next region: a
// parent that forks between its loops keeps its teams and its answers.
TEST(TeamSize, AParentThatForksOftenKeepsItsTeams) {
  ThreadCount two(2);
  TeamsWithoutLoadWatch rules;
  const ParentAnswers parent;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(team_of_a_loop(2), 2) << "round " << round;
    ASSERT_TRUE(parent.reproduced(2)) << "round " << round;
    ASSERT_EQ(run_in_child([] { return team_of_a_loop(2) == 2; }, kHangSeconds), "passed") << "round " << round;
  }
}

}  // namespace
}  // namespace engine_test
