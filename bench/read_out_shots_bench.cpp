// Shots under read-out errors alone: RY(0.3) on one qubit, measured through
// P(0|0) = 0.9, P(0|1) = 0.2. The machine's own run and the noisy value of Z0
// draw every shot's report at once, so their time should not grow with the
// shots; the noiseless run beside them is the road they share. The argument
// is the shot count (2^62 as 4611686018427387904).
//
//   taskset -c 6 build/bench/read_out_shots_bench
//
// Weighed against another tree with bench/build_against.py, and there with
// --benchmark_filter='/(10000|10000000)$' where shots still run one by one.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Operators/ExpectationValue.h"

namespace {

using namespace Korvo3;

QProg worked_program() {
  QProg p;
  p << QGate(RY, {0}, {0.3}) << QMeasure(Qubit(0), CBit(0));
  return p;
}

NoiseModel read_out_model() {
  NoiseModel m;
  m.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 0);
  return m;
}

void BM_ReadOutRun(benchmark::State& state) {
  const QProg p = worked_program();
  const NoiseModel model = read_out_model();
  CPUQVM<double> machine;
  for (auto _ : state) {
    machine.run(p, size_t(state.range(0)), model);
    benchmark::DoNotOptimize(machine.m_result.m_counts.size());
  }
}

void BM_ReadOutValue(benchmark::State& state) {
  const QProg p = worked_program();
  const NoiseModel model = read_out_model();
  const PauliOperator z(std::vector<std::string>{"Z0"}, std::vector<std::complex<double>>{1.0});
  for (auto _ : state) benchmark::DoNotOptimize(expval_pauli_operator(p, z, size_t(state.range(0)), model, 1, "CPU"));
}

void BM_NoiselessRun(benchmark::State& state) {
  const QProg p = worked_program();
  CPUQVM<double> machine;
  for (auto _ : state) {
    machine.run(p, size_t(state.range(0)), NoiseModel());
    benchmark::DoNotOptimize(machine.m_result.m_counts.size());
  }
}

void shot_counts(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(10000000)->Arg(int64_t{1} << 62);
}

}  // namespace

BENCHMARK(BM_ReadOutRun)->Apply(shot_counts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOutValue)->Apply(shot_counts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoiselessRun)->Apply(shot_counts)->Unit(benchmark::kMicrosecond);
