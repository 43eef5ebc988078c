// The matrix-product-state simulator on wide, shallow circuits.
//
// BM_MpsBrickwork: nearest-neighbour brickwork of random entangling gates
// on 64 and 100 qubits at depths 2..12; counters give the largest bond and
// the chain's memory, so that the cost of doubling the bond (two more layers)
// can be read off neighbouring rows. BM_MpsGhz: the GHZ chain on 50 and 100
// qubits. BM_MpsBrickworkAndInverse: 100 qubits, the brickwork then its
// inverse; "amp0_error" is |1 - |<0...0|psi>||, to be set against the
// discarded weight. BM_MpsOverCpu: 24 and 26 qubits, depth 4 and 8, the chain
// against CPUQVM<double> on the same circuit in one run ("ratio" = MPS time
// over CPU time), checking 200 random amplitudes and a few marginals.
// BM_MpsCzBrickwork40: 40 qubits, layers of CZ (B x A) with Haar-random
// one-qubit A, B, depth 8..16 (bond 16..256); bench/mps_brickwork.py runs it
// for two builds side by side. BM_MpsKrausWeight: the noise walker's Kraus
// weight on two distant qubits of 24- and 60-qubit chains.

#include <benchmark/benchmark.h>

#include <Eigen/QR>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/QStateMPS.h"
#include "RandomUnitaries.h"

namespace {

using namespace Korvo3;
using clock_type = std::chrono::steady_clock;

using bench_unitaries::haar_unitary;
using bench_unitaries::kron;

// A random entangling gate: a controlled-Z between random one-qubit
// unitaries. Its operator Schmidt rank is 2, so each brick at most doubles
// the bond it straddles and the largest bond grows as 2^(depth/2).
Eigen::MatrixXcd random_brick(std::mt19937_64& engine) {
  Eigen::MatrixXcd cz = Eigen::MatrixXcd::Identity(4, 4);
  cz(3, 3) = -1;
  const Eigen::MatrixXcd before = kron(haar_unitary(2, engine), haar_unitary(2, engine));
  const Eigen::MatrixXcd after = kron(haar_unitary(2, engine), haar_unitary(2, engine));
  return after * cz * before;
}

struct Brick {
  size_t first;
  Eigen::MatrixXcd unitary;
};

std::vector<Brick> brickwork(size_t n, int depth, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<Brick> bricks;
  for (int layer = 0; layer < depth; ++layer)
    for (size_t q = layer % 2; q + 1 < n; q += 2) bricks.push_back({q, random_brick(engine)});
  return bricks;
}

QProg program_of(const std::vector<Brick>& bricks, bool inverse) {
  QProg prog;
  if (!inverse) {
    for (const auto& b : bricks) prog << QOracle({b.first, b.first + 1}, b.unitary);
  } else {
    for (auto it = bricks.rbegin(); it != bricks.rend(); ++it)
      prog << QOracle({it->first, it->first + 1}, it->unitary.adjoint());
  }
  return prog;
}

size_t largest_bond(const QStateMPS& s) {
  size_t bond = 1;
  for (const auto& l : s.lambdas()) bond = std::max(bond, static_cast<size_t>(l.size()));
  return bond;
}

double chain_bytes(const QStateMPS& s) {
  double bytes = 0;
  for (const auto& g : s.gammas())
    for (const auto& m : g.m_data) bytes += static_cast<double>(m.size()) * sizeof(std::complex<double>);
  for (const auto& l : s.lambdas()) bytes += static_cast<double>(l.size()) * sizeof(double);
  return bytes;
}

void walk(RozudavState<QStateMPS>& walker, size_t n, const QProg& prog) {
  walker.state().init_state(0, 0, n);
  walker.process_operations(prog.m_nodes, false);
}

void BM_MpsBrickwork(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const QProg prog = program_of(brickwork(n, depth, 7 + depth), false);
  RozudavState<QStateMPS> walker;
  for (auto _ : state) walk(walker, n, prog);
  state.counters["bond"] = static_cast<double>(largest_bond(walker.state()));
  state.counters["chain_MiB"] = chain_bytes(walker.state()) / (1 << 20);
}
BENCHMARK(BM_MpsBrickwork)
    ->ArgsProduct({{64, 100}, {2, 4, 6, 8, 10, 12}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Layer l: a brick CZ (B x A) on each pair (q, q + 1), q = l mod 2, l mod 2 + 2,
// ..., with A on q and B on q + 1 Haar-random; each brick at most doubles the
// bond it straddles, so depth 2k reaches a bond of 2^k in the middle.
QProg cz_brickwork(size_t n, int depth, uint64_t seed) {
  std::mt19937_64 engine(seed);
  Eigen::MatrixXcd cz = Eigen::MatrixXcd::Identity(4, 4);
  cz(3, 3) = -1;
  QProg prog;
  for (int layer = 0; layer < depth; ++layer)
    for (size_t q = layer % 2; q + 1 < n; q += 2) {
      const Eigen::MatrixXcd a = haar_unitary(2, engine);
      const Eigen::MatrixXcd b = haar_unitary(2, engine);
      prog << QOracle({q, q + 1}, cz * kron(b, a));
    }
  return prog;
}

void BM_MpsCzBrickwork40(benchmark::State& state) {
  const size_t n = 40;
  const int depth = static_cast<int>(state.range(0));
  const QProg prog = cz_brickwork(n, depth, 2024);
  RozudavState<QStateMPS> walker;
  for (auto _ : state) walk(walker, n, prog);
  state.counters["bond"] = static_cast<double>(largest_bond(walker.state()));
  state.counters["discarded"] = internal::mps_discarded_weight(walker.state());
}
BENCHMARK(BM_MpsCzBrickwork40)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MpsGhz(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  QProg prog;
  prog << QGate(H, {0}, {});
  for (size_t q = 0; q + 1 < n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  RozudavState<QStateMPS> walker;
  for (auto _ : state) walk(walker, n, prog);
  state.counters["bond"] = static_cast<double>(largest_bond(walker.state()));
}
BENCHMARK(BM_MpsGhz)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The noise walker's Kraus weight |M psi|^2 of a random 4 x 4 matrix on
// the first and last qubits of a brickwork chain of depth 6 (bond 8), read on
// the chain: 24 qubits and 60. On the 8-core machine shared with six other
// builds, one thread, medians of 5: 0.48 ms and 1.6 ms, where reading it from
// the state vector took 36-49 s on four threads and 2.0 GB at 24 qubits and
// failed at 60.
void BM_MpsKrausWeight(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  RozudavState<QStateMPS> walker;
  walk(walker, n, program_of(brickwork(n, 6, 5), false));
  std::mt19937_64 engine(3);
  const Eigen::MatrixXcd m = haar_unitary(4, engine) * 0.7;
  std::vector<std::complex<double>> list(m.data(), m.data() + m.size());
  for (auto _ : state) benchmark::DoNotOptimize(walker.state().get_expectation_value({0, n - 1}, list));
  state.counters["bond"] = static_cast<double>(largest_bond(walker.state()));
}
BENCHMARK(BM_MpsKrausWeight)->Arg(24)->Arg(60)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MpsBrickworkAndInverse(benchmark::State& state) {
  const size_t n = 100;
  const int depth = static_cast<int>(state.range(0));
  const auto bricks = brickwork(n, depth, 99);
  QProg prog = program_of(bricks, false);
  prog << program_of(bricks, true);
  RozudavState<QStateMPS> walker;
  for (auto _ : state) walk(walker, n, prog);
  const std::complex<double> amp = walker.state().pmeasure_bin_index(std::string(n, '0'));
  state.counters["amp0_error"] = std::abs(1.0 - std::abs(amp));
  state.counters["discarded"] = internal::mps_discarded_weight(walker.state());
  state.counters["bound"] = internal::mps_discarded_bound(walker.state());
}
BENCHMARK(BM_MpsBrickworkAndInverse)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string binary_key(uint64_t index, size_t n) {
  std::string key(n, '0');
  for (size_t q = 0; q < n; ++q)
    if ((index >> q) & 1) key[n - 1 - q] = '1';
  return key;
}

void BM_MpsOverCpu(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const QProg prog = program_of(brickwork(n, depth, 31 + depth), false);
  double mps_seconds = 0, cpu_seconds = 0, amp_error = 0, marginal_error = 0;
  for (auto _ : state) {
    auto start = clock_type::now();
    RozudavState<QStateMPS> walker;
    walk(walker, n, prog);
    mps_seconds = std::chrono::duration<double>(clock_type::now() - start).count();

    start = clock_type::now();
    CPUQVM<double> cpu;
    cpu.run(prog, 1, NoiseModel());
    cpu_seconds = std::chrono::duration<double>(clock_type::now() - start).count();

    state.PauseTiming();
    const auto& psi = cpu.current_state();
    std::mt19937_64 engine(5);
    amp_error = 0;
    for (int i = 0; i < 200; ++i) {
      const uint64_t index = engine() & ((uint64_t{1} << n) - 1);
      amp_error = std::max(amp_error, std::abs(walker.state().pmeasure_bin_index(binary_key(index, n)) - psi[index]));
    }
    marginal_error = 0;
    for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{0}, {n - 1, 3}, {5, n / 2, 1}}) {
      std::vector<double> from_chain, from_vector;
      walker.state().pmeasure(qubits, from_chain);
      cpu.m_state.pmeasure(qubits, from_vector);
      for (size_t j = 0; j < from_chain.size(); ++j)
        marginal_error = std::max(marginal_error, std::abs(from_chain[j] - from_vector[j]));
    }
    state.ResumeTiming();
  }
  state.counters["mps_s"] = mps_seconds;
  state.counters["cpu_s"] = cpu_seconds;
  state.counters["ratio"] = mps_seconds / cpu_seconds;
  state.counters["amp_err"] = amp_error;
  state.counters["marg_err"] = marginal_error;
}
BENCHMARK(BM_MpsOverCpu)
    ->ArgsProduct({{24, 26}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
