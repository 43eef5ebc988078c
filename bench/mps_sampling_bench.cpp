// Shots and noise nodes on the matrix-product-state chain. Only the public
// interface is used, so that bench/build_against.py can build this file
// against an older tree and bench/mps_sampling.py can run both side by side.
//
// Chains: layers of CZ (B x A) with Haar-random one-qubit A, B on the pairs
// (q, q + 1), q = l mod 2, l mod 2 + 2, ...; depth 2k gives bond 2^k in the
// middle (4, 16, 64 at depth 4, 8, 12).
//
// BM_MpsShots/n/depth/all/shots: measure_all_noncollapsing of four qubits
// spread over the chain (all: every qubit, in reverse order); "per_shot_ms".
// BM_MpsShotsTeam/depth/shots: the same on 20 qubits, on one thread and on
// four in turn; "speedup" is the median of one's time over four's, "worked"
// counts the threads whose run time grew by at least a twentieth of the
// four-thread calls' time (read from /proc/self/task/*/schedstat).
// BM_MpsNoisyTrajectory/n: one trajectory a iteration of depth 4 (RY on every
// qubit, then CNOTs on the layer's pairs, each followed by a depolarizing
// Kraus node, p = 0.05, on its control and on its target); "per_node_us" is
// the time over the noise nodes walked. BM_MpsTrajectoryBits/kind: hashes of
// seeded trajectories through every road a node takes (see mixed_program).
// BM_MpsNoiseNodes/n: 200 depolarizing
// nodes on the middle qubit of a depth-4 chain of n qubits, "per_node_us".

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <omp.h>

#include <Eigen/QR>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "TeamRulesFromEnvironment.h"
#include "RandomUnitaries.h"

namespace {

using namespace Korvo3;
using cd = std::complex<double>;

using bench_unitaries::haar_unitary;
using bench_unitaries::kron;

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

size_t largest_bond(const QStateMPS& s) {
  size_t bond = 1;
  for (const auto& l : s.lambdas()) bond = std::max(bond, static_cast<size_t>(l.size()));
  return bond;
}

void build_chain(RozudavState<QStateMPS>& walker, size_t n, int depth) {
  walker.state().init_state(0, 0, n);
  walker.process_operations(cz_brickwork(n, depth, 2024 + depth).m_nodes, false);
}

std::vector<size_t> listed_qubits(size_t n, bool all) {
  if (all) {
    std::vector<size_t> qubits;
    for (size_t q = n; q-- > 0;) qubits.push_back(q);
    return qubits;
  }
  return {n / 8, 3 * n / 8, 5 * n / 8, 7 * n / 8};
}

// Run time so far of every thread of the process, by thread id.
std::map<int, uint64_t> thread_run_times() {
  std::map<int, uint64_t> times;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return times;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
    uint64_t ns = 0;
    if (stat >> ns) times[std::stoi(entry->d_name)] = ns;
  }
  closedir(dir);
  return times;
}

// Threads whose run time grew by at least a twentieth of `span_ns`.
int threads_that_worked(const std::map<int, uint64_t>& before, const std::map<int, uint64_t>& after, double span_ns) {
  int count = 0;
  for (const auto& [id, ns] : after) {
    const auto old = before.find(id);
    const uint64_t grown = ns - (old == before.end() ? 0 : old->second);
    if (double(grown) >= span_ns / 20) ++count;
  }
  return count;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Times `shots` shots each iteration on `threads`; the median iteration.
void time_shots(benchmark::State& state, size_t n, int depth, const std::vector<size_t>& qubits, int shots,
                int threads) {
  RozudavState<QStateMPS> walker;
  build_chain(walker, n, depth);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  std::vector<double> times;
  const auto before = thread_run_times();
  const auto opened = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walker.state().measure_all_noncollapsing(qubits, shots));
    times.push_back(seconds_since(start));
  }
  const double span = seconds_since(opened);
  state.counters["worked"] = threads_that_worked(before, thread_run_times(), span * 1e9);
  omp_set_num_threads(saved);
  state.counters["bond"] = double(largest_bond(walker.state()));
  state.counters["per_shot_ms"] = median(times) / shots * 1e3;
}

void BM_MpsShots(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  time_shots(state, n, int(state.range(1)), listed_qubits(n, state.range(2) != 0), int(state.range(3)), 1);
}
BENCHMARK(BM_MpsShots)
    ->Args({20, 4, 0, 200})
    ->Args({20, 4, 1, 100})
    ->Args({20, 8, 0, 100})
    ->Args({20, 12, 0, 5})
    ->Args({40, 4, 0, 100})
    ->Args({60, 4, 0, 50})
    ->Args({40, 4, 1, 20})
    ->Args({60, 4, 1, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread and four in turn each iteration: the machine's load drifts
// alike for both. "worked" counts the threads that ran during the four-thread
// calls.
void BM_MpsShotsTeam(benchmark::State& state) {
  const int shots = int(state.range(1));
  const std::vector<size_t> qubits = listed_qubits(20, false);
  RozudavState<QStateMPS> walker;
  build_chain(walker, 20, int(state.range(0)));
  const int saved = omp_get_max_threads();
  std::vector<double> one, four, ratios;
  std::map<int, uint64_t> grown;
  double four_span = 0.0;
  for (auto _ : state) {
    omp_set_num_threads(1);
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walker.state().measure_all_noncollapsing(qubits, shots));
    one.push_back(seconds_since(start));
    omp_set_num_threads(4);
    const auto before = thread_run_times();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walker.state().measure_all_noncollapsing(qubits, shots));
    four.push_back(seconds_since(start));
    four_span += four.back();
    for (const auto& [id, ns] : thread_run_times()) {
      const auto old = before.find(id);
      grown[id] += ns - (old == before.end() ? 0 : old->second);
    }
    ratios.push_back(one.back() / four.back());
  }
  omp_set_num_threads(saved);
  int worked = 0;
  for (const auto& [id, ns] : grown)
    if (double(ns) >= four_span * 1e9 / 20) ++worked;
  state.counters["bond"] = double(largest_bond(walker.state()));
  state.counters["one_thread_ms"] = median(one) * 1e3;
  state.counters["four_threads_ms"] = median(four) * 1e3;
  state.counters["speedup"] = median(ratios);
  state.counters["worked"] = worked;
}
BENCHMARK(BM_MpsShotsTeam)->ArgsProduct({{4, 12}, {1000, 10000}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Depolarizing: sqrt(1 - 3p/4) I, sqrt(p/4) X, Y, Z.
Karus depolarizing(size_t qubit, double p) {
  const double a = std::sqrt(1 - 0.75 * p), b = std::sqrt(p / 4);
  return Karus({qubit}, {{a, 0, 0, a}, {0, b, b, 0}, {0, cd(0, -b), cd(0, b), 0}, {b, 0, 0, -b}});
}

QProg noisy_program(size_t n, int depth, size_t& nodes) {
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> angle(0, M_PI);
  QProg prog;
  nodes = 0;
  for (int layer = 0; layer < depth; ++layer) {
    for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {angle(engine)});
    for (size_t q = layer % 2; q + 1 < n; q += 2) {
      prog << QGate(CNOT, {q, q + 1}, {}) << depolarizing(q, 0.05) << depolarizing(q + 1, 0.05);
      nodes += 2;
    }
  }
  return prog;
}

// FNV-1a over the chain's bytes: equal for two builds exactly when the chains
// are equal bit for bit.
uint64_t chain_hash(const QStateMPS& s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  };
  for (const auto& g : s.gammas())
    for (const auto& m : g.m_data) mix(m.data(), sizeof(cd) * size_t(m.size()));
  for (const auto& l : s.lambdas()) mix(l.data(), sizeof(double) * size_t(l.size()));
  mix(s.qubit_at_position().data(), sizeof(size_t) * s.qubit_at_position().size());
  return h;
}

void BM_MpsNoisyTrajectory(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  size_t nodes = 0;
  const QProg prog = noisy_program(n, 4, nodes);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, n);
    walker.process_operations(prog.m_nodes, false);
    times.push_back(seconds_since(start));
  }
  internal::reseed_random_generator(99);
  RozudavState<QStateMPS> seeded;
  seeded.state().init_state(0, 0, n);
  seeded.process_operations(prog.m_nodes, false);
  const uint64_t hash = chain_hash(seeded.state());
  state.counters["hash_high"] = double(hash >> 32);
  state.counters["hash_low"] = double(hash & 0xffffffffu);
  omp_set_num_threads(saved);
  state.counters["per_shot_ms"] = median(times) * 1e3;
  state.counters["per_node_us"] = median(times) / double(nodes) * 1e6;
}
BENCHMARK(BM_MpsNoisyTrajectory)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

// Amplitude damping (gamma): operators that are not unitary, so that every
// branch renormalises the chain and sweeps it.
Karus amplitude_damping(size_t qubit, double gamma) {
  return Karus({qubit}, {{1, 0, 0, std::sqrt(1 - gamma)}, {0, std::sqrt(gamma), 0, 0}});
}

// Depolarizing on a pair: the sixteen products of I, X, Y, Z on the two qubits.
Karus pair_depolarizing(size_t a, size_t b, double p) {
  const cd i(0, 1);
  const std::vector<std::vector<cd>> paulis{{1, 0, 0, 1}, {0, 1, 1, 0}, {0, -i, i, 0}, {1, 0, 0, -1}};
  std::vector<std::vector<cd>> operators;
  for (size_t x = 0; x < 4; ++x)
    for (size_t y = 0; y < 4; ++y) {
      const double w = x == 0 && y == 0 ? std::sqrt(1 - 15 * p / 16) : std::sqrt(p / 16);
      std::vector<cd> k(16);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) k[size_t(4 * r + c)] = w * paulis[x][size_t(2 * (r >> 1) + (c >> 1))] *
                                                           paulis[y][size_t(2 * (r & 1) + (c & 1))];
      operators.push_back(k);
    }
  return Karus({a, b}, operators);
}

// Programs whose trajectories check the bits of every road a node takes:
// kind 0 the depolarizing layers above; kind 1 U3 gates, CNOTs between
// qubits two apart (the chain moves its qubits) and, after each, amplitude
// damping and a depolarizing node; kind 2 CNOTs each followed by a
// depolarizing node on the pair.
QProg mixed_program(size_t n, int kind) {
  if (kind == 0) {
    size_t nodes = 0;
    return noisy_program(n, 4, nodes);
  }
  std::mt19937_64 engine(11 + kind);
  std::uniform_real_distribution<double> angle(0, M_PI);
  QProg prog;
  for (int layer = 0; layer < 4; ++layer) {
    for (size_t q = 0; q < n; ++q) prog << QGate(U3, {q}, {angle(engine), angle(engine), angle(engine)});
    for (size_t q = layer % 2; q + 2 < n; q += 3) {
      const size_t t = kind == 1 ? q + 2 : q + 1;
      prog << QGate(CNOT, {q, t}, {});
      if (kind == 1)
        prog << amplitude_damping(q, 0.1) << depolarizing(t, 0.2);
      else
        prog << pair_depolarizing(q, t, 0.3);
    }
  }
  return prog;
}

// Twenty seeded trajectories of each kind on 12 qubits: the hash of every
// final chain and of a few shots drawn from it, per kind. Equal for two
// builds when the draws and the arithmetic are the same bit for bit.
void BM_MpsTrajectoryBits(benchmark::State& state) {
  const int kind = int(state.range(0));
  const size_t n = 12;
  const QProg prog = mixed_program(n, kind);
  uint64_t hash = 0, shots = 0;
  // The chains alone, then again with shots after each: a build whose shots
  // draw otherwise (one stream a shot, as since the walk along the chain)
  // still shows whether its trajectories are the same.
  for (auto _ : state) {
    for (const bool with_shots : {false, true}) {
      internal::reseed_random_generator(1234 + uint64_t(kind));
      for (int t = 0; t < 20; ++t) {
        RozudavState<QStateMPS> walker;
        walker.state().init_state(0, 0, n);
        walker.process_operations(prog.m_nodes, false);
        if (!with_shots) {
          hash = hash * 31 + chain_hash(walker.state());
          continue;
        }
        for (const auto& row : walker.state().measure_all_noncollapsing({0, 3, 7, 11}, 4))
          for (size_t bit : row) shots = shots * 3 + bit;
      }
    }
  }
  state.counters["hash_high"] = double(hash >> 32);
  state.counters["hash_low"] = double(hash & 0xffffffffu);
  state.counters["shots_high"] = double(shots >> 32);
  state.counters["shots_low"] = double(shots & 0xffffffffu);
}
BENCHMARK(BM_MpsTrajectoryBits)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MpsNoiseNodes(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const size_t count = 200;
  QProg noise;
  for (size_t i = 0; i < count; ++i) noise << depolarizing(n / 2, 0.05);
  RozudavState<QStateMPS> walker;
  build_chain(walker, n, 4);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    walker.process_operations(noise.m_nodes, false);
    times.push_back(seconds_since(start));
  }
  omp_set_num_threads(saved);
  state.counters["per_node_us"] = median(times) / double(count) * 1e6;
}
BENCHMARK(BM_MpsNoiseNodes)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
