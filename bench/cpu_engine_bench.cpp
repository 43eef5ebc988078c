// Throughput of the CPU state-vector kernels in double precision, beside an
// in-place read-modify-write probe over a buffer of the same size. Bytes are
// those the kernel must read and write; compare the kernels with the probe
// (memory-bound gates) and the dense gates with the one-qubit gate (the dense
// gates are compute-bound) within one run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "TeamRulesFromEnvironment.h"

namespace {

using Korvo3::GateType;
using Korvo3::QStateCPU;
using cd = std::complex<double>;

// A unitary from the QR decomposition (Gram-Schmidt) of a random matrix.
std::vector<cd> random_unitary(size_t dim, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<cd>> rows(dim, std::vector<cd>(dim));
  for (auto& row : rows)
    for (cd& x : row) x = cd(normal(engine), normal(engine));
  for (size_t r = 0; r < dim; ++r) {
    for (size_t p = 0; p < r; ++p) {
      cd dot = 0;
      for (size_t c = 0; c < dim; ++c) dot += std::conj(rows[p][c]) * rows[r][c];
      for (size_t c = 0; c < dim; ++c) rows[r][c] -= dot * rows[p][c];
    }
    double norm = 0;
    for (const cd& x : rows[r]) norm += std::norm(x);
    for (cd& x : rows[r]) x /= std::sqrt(norm);
  }
  std::vector<cd> list;
  for (const auto& row : rows) list.insert(list.end(), row.begin(), row.end());
  return list;
}

// A spread-out normalised state, so no amplitude is zero or denormal.
QStateCPU<double> make_state(size_t n) {
  QStateCPU<double> state;
  state.init_state(n, {});
  std::vector<cd>& amps = state.current_state();
  const double scale = 1.0 / std::sqrt(static_cast<double>(amps.size()));
  Korvo3::parallel::for_range(amps.size(), Korvo3::parallel::full_team(amps.size()),
                              [&](uint64_t first, uint64_t last, int) {
                                for (uint64_t i = first; i < last; ++i)
                                  amps[i] = std::polar(scale, 0.001 * static_cast<double>(i % 4096));
                              });
  return state;
}

int64_t state_bytes(size_t n) { return int64_t{16} << n; }

// Also the mean team the loops got since the last benchmark ended ("team"),
// so that a run beside other work shows whether the teams settle.
void set_traffic(benchmark::State& bench, int64_t bytes_per_iteration) {
  bench.SetBytesProcessed(bench.iterations() * bytes_per_iteration);
  static Korvo3::parallel::TeamTally last;
  const Korvo3::parallel::TeamTally now = Korvo3::parallel::team_tally();
  if (now.calls > last.calls)
    bench.counters["team"] = static_cast<double>(now.threads - last.threads) / static_cast<double>(now.calls - last.calls);
  last = now;
}

// a[i] = s * a[i] with the thread count of the one- and two-qubit kernels.
void Probe(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  std::vector<cd>& amps = state.current_state();
  const int threads = Korvo3::parallel::full_team(amps.size());
  const double s = 0.9999999;
  for (auto _ : bench) {
    Korvo3::parallel::for_range(amps.size(), threads, [&](uint64_t first, uint64_t last, int) {
      cd* a = amps.data();
      for (uint64_t i = first; i < last; ++i) a[i] = cd(s * a[i].real(), s * a[i].imag());
    });
    benchmark::ClobberMemory();
  }
  set_traffic(bench, 2 * state_bytes(n));
}

void OneQubitLow(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  const std::vector<cd> u = random_unitary(2, 1);
  for (auto _ : bench) state.apply_single_gate(0, u, false, GateType::U4);
  set_traffic(bench, 2 * state_bytes(n));
}

void OneQubitHigh(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  const std::vector<cd> u = random_unitary(2, 2);
  for (auto _ : bench) state.apply_single_gate(n - 1, u, false, GateType::U4);
  set_traffic(bench, 2 * state_bytes(n));
}

// Control on the top qubit: the kernel reads and writes half of the state.
void Cnot(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  for (auto _ : bench) state.apply_double_gate(n - 1, 1, {}, false, GateType::CNOT);
  set_traffic(bench, state_bytes(n));
}

// Named one-target kernels: H on the lowest and the highest qubit, RZ (diagonal).
template <GateType Kind, bool High>
void Named(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  const std::vector<cd> matrix = Kind == GateType::H ? std::vector<cd>{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2}
                                                      : std::vector<cd>{std::polar(1.0, -0.3), 0, 0, std::polar(1.0, 0.3)};
  for (auto _ : bench) state.apply_single_gate(High ? n - 1 : 0, matrix, false, Kind);
  set_traffic(bench, 2 * state_bytes(n));
}

void DenseTwoQubit(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  const std::vector<cd> u = random_unitary(4, 3);
  for (auto _ : bench) state.apply_double_gate(1, n - 2, u, false, GateType::ORACLE);
  set_traffic(bench, 2 * state_bytes(n));
}

enum class Kernels { avx512, avx2, portable };

// Targets: "high" puts them on the top qubits (each member a contiguous
// cache line), "low" on qubits 0..k-1 (members gathered one by one). The
// avx512 runs fall back to the AVX2 kernel on processors without AVX-512F.
template <size_t K, bool High, Kernels V>
void Dense(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  QStateCPU<double> state = make_state(n);
  const std::vector<cd> u = random_unitary(size_t{1} << K, 10 + K);
  std::vector<size_t> targets;
  for (size_t b = 0; b < K; ++b) targets.push_back(High ? n - 1 - b : K - 1 - b);
  Korvo3::internal::force_portable_kernels(V == Kernels::portable);
  Korvo3::internal::force_avx2_kernels(V == Kernels::avx2);
  for (auto _ : bench) state.apply_gate(targets, u, false);
  Korvo3::internal::force_portable_kernels(false);
  Korvo3::internal::force_avx2_kernels(false);
  set_traffic(bench, 2 * state_bytes(n));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(20)->Arg(24)->Arg(26)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The dense gates also at the tests' sizes (10 qubits) and between.
void dense_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(14)->Arg(17)->Arg(20)->Arg(24)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Probe)->Apply(sizes);
BENCHMARK(OneQubitLow)->Apply(sizes);
BENCHMARK(OneQubitHigh)->Apply(sizes);
BENCHMARK(Cnot)->Apply(sizes);
BENCHMARK(Named<GateType::H, false>)->Name("HLow")->Apply(sizes);
BENCHMARK(Named<GateType::H, true>)->Name("HHigh")->Apply(sizes);
BENCHMARK(Named<GateType::RZ, false>)->Name("RZ")->Apply(sizes);
BENCHMARK(DenseTwoQubit)->Apply(sizes);
BENCHMARK(Dense<3, true, Kernels::avx512>)->Name("Dense3High/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<3, false, Kernels::avx512>)->Name("Dense3Low/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<3, true, Kernels::avx2>)->Name("Dense3High/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<3, false, Kernels::avx2>)->Name("Dense3Low/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<3, true, Kernels::portable>)->Name("Dense3High/portable")->Apply(dense_sizes);
BENCHMARK(Dense<3, false, Kernels::portable>)->Name("Dense3Low/portable")->Apply(dense_sizes);
BENCHMARK(Dense<4, true, Kernels::avx512>)->Name("Dense4High/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<4, false, Kernels::avx512>)->Name("Dense4Low/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<4, true, Kernels::avx2>)->Name("Dense4High/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<4, false, Kernels::avx2>)->Name("Dense4Low/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<4, true, Kernels::portable>)->Name("Dense4High/portable")->Apply(dense_sizes);
BENCHMARK(Dense<4, false, Kernels::portable>)->Name("Dense4Low/portable")->Apply(dense_sizes);
BENCHMARK(Dense<5, true, Kernels::avx512>)->Name("Dense5High/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<5, false, Kernels::avx512>)->Name("Dense5Low/avx512")->Apply(dense_sizes);
BENCHMARK(Dense<5, true, Kernels::avx2>)->Name("Dense5High/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<5, false, Kernels::avx2>)->Name("Dense5Low/avx2")->Apply(dense_sizes);
BENCHMARK(Dense<5, true, Kernels::portable>)->Name("Dense5High/portable")->Apply(dense_sizes);
BENCHMARK(Dense<5, false, Kernels::portable>)->Name("Dense5Low/portable")->Apply(dense_sizes);
