// Calls whose time goes to the per-thread random engines and the noisy
// walker, all reached through a thread-local handle: the plain draw, Pauli
// errors drawn gate by gate, and programs run shot by shot (collapsing
// measurements, noise and read-out errors in every shot). Compare builds
// side by side, one CPU each, e.g.
//   taskset -c 6 build/bench/random_draws_bench --benchmark_repetitions=9
// (medians of the repetitions).

#include <benchmark/benchmark.h>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"

namespace {

using namespace Korvo3;

constexpr int kDraws = 1 << 20;

void BM_GeneratorDraws(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) sum += random_generator19937(0.0, 1.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_PauliErrorDraws(benchmark::State& state) {
  const RozudavError error = depolarizing_error(0.3);
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(error.error_circuit({0}));
  state.SetItemsProcessed(state.iterations() * 10000);
}

// Three qubits in a chain of entangling gates, every qubit measured.
QProg measured_chain() {
  QProg program;
  program << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(CNOT, {1, 2}, {}) << QGate(RY, {2}, {0.7});
  for (size_t q = 0; q < 3; ++q) program << QMeasure(Qubit(q), CBit(q));
  return program;
}

// A gate after a measurement: every shot simulates and collapses anew.
void BM_CollapsingShots(benchmark::State& state) {
  QProg program = measured_chain();
  program << QGate(X, {0}, {}) << QMeasure(Qubit(0), CBit(3));
  for (auto _ : state) {
    CPUQVM<double> machine;
    machine.run(program, 10000, NoiseModel());
    benchmark::DoNotOptimize(machine.m_result.m_shots);
  }
}

// Pauli errors after every gate and read-out errors on every qubit.
void BM_NoisyShots(benchmark::State& state) {
  const QProg program = measured_chain();
  NoiseModel noise;
  noise.add_all_qubit_rozudav_error(depolarizing_error(0.05), H);
  noise.add_all_qubit_rozudav_error(depolarizing_error(0.05), RY);
  noise.add_all_qubit_rozudav_error(depolarizing_error(0.05).tensor(depolarizing_error(0.05)), CNOT);
  noise.add_all_qubit_read_out_error({{0.97, 0.03}, {0.05, 0.95}});
  for (auto _ : state) {
    CPUQVM<double> machine;
    machine.run(program, 2000, noise);
    benchmark::DoNotOptimize(machine.m_result.m_shots);
  }
}

BENCHMARK(BM_GeneratorDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PauliErrorDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollapsingShots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoisyShots)->Unit(benchmark::kMillisecond);

}  // namespace
