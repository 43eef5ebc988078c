// The exact expectation value of a 200-term random Pauli Hamiltonian on a
// 20-qubit random circuit should cost one simulation plus one pass over the
// state per term. BM_ExpvalRatio times, in every iteration, the expectation
// value and then the baseline (one plain simulation of the same circuit and
// 200 plain read passes over its state) and reports the median ratio;
// BM_CopyPerTermRatio does the same for a baseline that also copies the
// state once per term, the cost a per-term copy would add. The other
// benchmarks time each piece alone.

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Operators/ExpectationValue.h"
#include "BenchCircuits.h"

namespace {

using namespace Korvo3;

constexpr size_t kQubits = 20;
constexpr int kLayers = 10;
constexpr size_t kTerms = 200;

QProg random_program(uint64_t seed) { return bench_circuits::layered_rotations(kQubits, kLayers, seed); }

// Every term spans all qubits with uniformly drawn letters, so almost every
// term flips amplitudes (the pair pass) and carries Y letters.
Hamiltonian random_hamiltonian(uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<std::string> letters;
  std::vector<std::complex<double>> coefs;
  for (size_t t = 0; t < kTerms; ++t) {
    std::string s;
    for (size_t q = 0; q < kQubits; ++q) s += "IXYZ"[engine() % 4];
    letters.push_back(s);
    coefs.emplace_back(normal(engine), 0.0);
  }
  return Hamiltonian(letters, coefs, false);
}

const QProg& program() {
  static const QProg p = random_program(2024);
  return p;
}

const Hamiltonian& hamiltonian() {
  static const Hamiltonian h = random_hamiltonian(7);
  return h;
}

size_t threads() { return static_cast<size_t>(std::max(1, omp_get_max_threads())); }

double expectation() { return expval_hamiltonian(program(), hamiltonian(), 1, NoiseModel(), threads(), "CPU"); }

// One read of every amplitude with the same helper and team as the passes
// of the expectation value.
double plain_pass(const std::vector<std::complex<double>>& psi) {
  const std::complex<double>* data = psi.data();
  return parallel::reduce<double>(psi.size(), static_cast<int>(threads()), [=](uint64_t begin, uint64_t end) {
    double acc = 0.0;
    for (uint64_t i = begin; i < end; ++i) acc += std::norm(data[i]);
    return acc;
  });
}

// The baseline: one simulation, then `kTerms` plain passes (each after a
// copy of the state when `copy_per_term`).
double baseline(bool copy_per_term) {
  CPUQVM<double> vm;
  vm.run(program(), 1, NoiseModel());
  const std::vector<std::complex<double>>& psi = vm.current_state();
  double sum = 0.0;
  for (size_t t = 0; t < kTerms; ++t) {
    if (copy_per_term) {
      const std::vector<std::complex<double>> copy(psi);
      sum += plain_pass(copy);
    } else {
      sum += plain_pass(psi);
    }
  }
  return sum;
}

void ratio_benchmark(benchmark::State& state, bool copy_per_term) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = clock::now();
    benchmark::DoNotOptimize(expectation());
    const auto middle = clock::now();
    benchmark::DoNotOptimize(baseline(copy_per_term));
    const auto end = clock::now();
    ratios.push_back(std::chrono::duration<double>(middle - start).count() /
                     std::chrono::duration<double>(end - middle).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["threads"] = static_cast<double>(threads());
}

void BM_ExpvalRatio(benchmark::State& state) { ratio_benchmark(state, false); }
void BM_CopyPerTermRatio(benchmark::State& state) { ratio_benchmark(state, true); }

void BM_ExpvalHamiltonian(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(expectation());
}

void BM_Simulation(benchmark::State& state) {
  for (auto _ : state) {
    CPUQVM<double> vm;
    vm.run(program(), 1, NoiseModel());
    benchmark::DoNotOptimize(vm.current_state().data());
  }
}

void BM_SimulationPlusPasses(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(baseline(false));
}

// The term passes alone, on a state simulated once outside the timing.
void BM_TermPasses(benchmark::State& state) {
  CPUQVM<double> vm;
  vm.run(program(), 1, NoiseModel());
  const std::vector<std::complex<double>>& psi = vm.current_state();
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& [id, term] : hamiltonian().paulis().terms())
      sum += term.get_coef().real() * expval_pauli(psi, term, threads(), {1.0, 0.0});
    benchmark::DoNotOptimize(sum);
  }
}

void BM_PlainPasses(benchmark::State& state) {
  CPUQVM<double> vm;
  vm.run(program(), 1, NoiseModel());
  const std::vector<std::complex<double>>& psi = vm.current_state();
  for (auto _ : state) {
    double sum = 0.0;
    for (size_t t = 0; t < kTerms; ++t) sum += plain_pass(psi);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_ExpvalRatio)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_CopyPerTermRatio)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_ExpvalHamiltonian)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Simulation)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SimulationPlusPasses)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TermPasses)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainPasses)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
