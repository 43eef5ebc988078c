// Break-even state sizes of the kernel families: for each family and state
// size, the fastest of many calls on one thread against the fastest on a team
// of four, in the same iterations (teams forced: no break-even, no load
// watch). Counter ratio = team / one thread; a family's break-even
// (parallel::break_even) is the smallest size from which the ratio stays
// below 1.
//
// Measured in double precision on the 8-core development machine while other
// builds kept it loaded (load average 19-27), which makes a team's fixed cost
// about 7 us (the fastest four-thread call at 2^10 amplitudes) and the sizes
// below conservative for an idle machine. Ratios:
//
//   family             2^12  2^13  2^14  2^15  2^16  2^17     break-even
//   gate (RY)          3.24  1.80  1.22  0.77  0.62  0.49     2^15
//   gate (CNOT)        2.42  1.28  1.01  0.67  0.54  0.48
//   diagonal (RZ)      1.84  0.94  0.86  0.59   -     -       2^14
//   dense_gate (3 q.)  1.03  0.73  0.48  0.38  0.33  0.30     2^13
//   reduction          1.00  1.00   -    0.38  0.42  0.33     2^15
//   copy               5.34  3.62  1.82  1.21  0.53  0.26     2^16
//
// (-: no call of the team found its cores free.) Run with
// --benchmark_min_time=0.02.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"

namespace {

using namespace Korvo3;
using cd = std::complex<double>;
constexpr int kTeam = 4;

std::vector<cd> spread_state(size_t n) {
  std::vector<cd> amps(size_t{1} << n);
  const double scale = 1.0 / std::sqrt(static_cast<double>(amps.size()));
  for (size_t i = 0; i < amps.size(); ++i) amps[i] = std::polar(scale, 0.001 * static_cast<double>(i % 4096));
  return amps;
}

std::vector<cd> ry_matrix(double angle) {
  const double c = std::cos(angle / 2), s = std::sin(angle / 2);
  return {c, -s, s, c};
}

std::vector<cd> rz_matrix(double angle) { return {std::polar(1.0, -angle / 2), 0.0, 0.0, std::polar(1.0, angle / 2)}; }

// An 8x8 unitary-like matrix: a product of phases and a Fourier matrix.
std::vector<cd> dense_matrix() {
  std::vector<cd> m(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) m[8 * r + c] = std::polar(1.0 / std::sqrt(8.0), 2 * M_PI * r * c / 8.0 + 0.1 * r);
  return m;
}

// The fastest of `calls` calls of `body` with `threads` OpenMP threads, in
// seconds. The fastest call is the one that found its cores free: on a
// shared machine it is what a team costs where it can be had at all (the
// team rules trim teams to the free cores).
double fastest(int threads, int calls, const std::function<void()>& body) {
  omp_set_num_threads(threads);
  body();  // wakes the team
  double best = 1e30;
  for (int c = 0; c < calls; ++c) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void compare(benchmark::State& bench, const std::function<void(QStateCPU<double>&)>& op) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const parallel::TeamRules saved = parallel::team_rules();
  parallel::set_team_rules({false, false});
  QStateCPU<double> state;
  state.init_state(n, spread_state(n));
  const int calls = std::max(50, int((1 << 20) >> n));
  double one = 1e30, team = 1e30;
  for (auto _ : bench) {
    one = std::min(one, fastest(1, calls, [&] { op(state); }));
    team = std::min(team, fastest(kTeam, calls, [&] { op(state); }));
  }
  parallel::set_team_rules(saved);
  omp_set_num_threads(kTeam);
  bench.counters["ratio"] = team / one;
  bench.counters["one_us"] = 1e6 * one;
  bench.counters["team_us"] = 1e6 * team;
}

void BM_Gate_RY(benchmark::State& bench) {
  const std::vector<cd> m = ry_matrix(0.3);
  compare(bench, [&](QStateCPU<double>& s) { s.apply_single_gate(1, m, false, GateType::RY); });
}

void BM_Gate_CNOT(benchmark::State& bench) {
  const std::vector<cd> m(16);
  compare(bench, [&](QStateCPU<double>& s) { s.apply_double_gate(0, 3, m, false, GateType::CNOT); });
}

void BM_Diagonal_RZ(benchmark::State& bench) {
  const std::vector<cd> m = rz_matrix(0.3);
  compare(bench, [&](QStateCPU<double>& s) { s.apply_single_gate(2, m, false, GateType::RZ); });
}

void BM_DenseGate_3(benchmark::State& bench) {
  const std::vector<cd> m = dense_matrix();
  compare(bench, [&](QStateCPU<double>& s) { s.apply_gate({0, 3, 5}, m, false); });
}

void BM_Reduction(benchmark::State& bench) {
  std::vector<double> probabilities;
  compare(bench, [&](QStateCPU<double>& s) {
    probabilities.assign(2, 0.0);
    s.pmeasure({1}, probabilities);
    benchmark::DoNotOptimize(probabilities.data());
  });
}

void BM_Copy(benchmark::State& bench) {
  std::vector<cd> out;
  compare(bench, [&](QStateCPU<double>& s) {
    s.get_state_vector(out);
    benchmark::DoNotOptimize(out.data());
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n = 10; n <= 18; ++n) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Gate_RY)->Apply(sizes);
BENCHMARK(BM_Gate_CNOT)->Apply(sizes);
BENCHMARK(BM_Diagonal_RZ)->Apply(sizes);
BENCHMARK(BM_DenseGate_3)->Apply(sizes);
BENCHMARK(BM_Reduction)->Apply(sizes);
BENCHMARK(BM_Copy)->Apply(sizes);
