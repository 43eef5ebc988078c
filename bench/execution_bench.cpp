// A 20-qubit random circuit with terminal measurements, run for 1 and for
// 10000 shots: sampling from one simulation should make the second cost
// little more than the first. BM_ShotsRatio runs both in turn in every
// iteration, so drift of the machine affects both alike, and reports the
// median of the per-iteration ratios; BM_RunShots times each alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "BenchCircuits.h"

namespace {

using namespace Korvo3;

constexpr size_t kQubits = 20;
constexpr int kLayers = 10;

// Layers of random rotations and CNOT bricks, then a measurement of every
// qubit into its own classical bit.
QProg random_measured_program(uint64_t seed) {
  QProg program = bench_circuits::layered_rotations(kQubits, kLayers, seed);
  for (size_t q = 0; q < kQubits; ++q) program << QMeasure(Qubit(q), CBit(q));
  return program;
}

void BM_RunShots(benchmark::State& state) {
  const QProg program = random_measured_program(2024);
  const size_t shots = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    CPUQVM<double> vm;
    vm.run(program, shots, NoiseModel());
    benchmark::DoNotOptimize(vm.m_result.m_shots);
  }
  state.counters["gates"] = static_cast<double>(program.operations().size() - kQubits);
}

// Both runs in every iteration; "ratio" is the median of time(10000) / time(1).
void BM_ShotsRatio(benchmark::State& state) {
  const QProg program = random_measured_program(2024);
  std::vector<double> ratios;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = clock::now();
    CPUQVM<double> one;
    one.run(program, 1, NoiseModel());
    const auto middle = clock::now();
    CPUQVM<double> many;
    many.run(program, 10000, NoiseModel());
    const auto end = clock::now();
    benchmark::DoNotOptimize(many.m_result.m_shots);
    ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                     std::chrono::duration<double>(middle - start).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

BENCHMARK(BM_ShotsRatio)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_RunShots)->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
