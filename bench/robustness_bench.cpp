// Long circuits and many shots.
//
// Layers/n:   QCircuit::layers_of_gate on n random gates (one third CNOT, the
//             rest RY) over 20 qubits.
// Fusion/n:   QCircuit::fusion on the same circuits (the copy is untimed).
// Depth/n:    QCircuit::depth, for comparison with a walk that was already linear.
// BellShots/s: s shots of a measured Bell pair sampled from one final state;
//             the counter peak_rss_MB is the process's peak resident memory
//             after the run (it includes everything the process ever held).
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the medians; the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <random>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"

using namespace Korvo3;

namespace {

QCircuit long_circuit(size_t gates, size_t qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<size_t> pick(0, qubits - 1);
  std::uniform_real_distribution<double> angle(-3, 3);
  QCircuit circuit;
  for (size_t i = 0; i < gates; ++i) {
    const size_t a = pick(engine);
    const size_t b = pick(engine);
    if (i % 3 == 0 && a != b)
      circuit << QGate(CNOT, std::vector<size_t>{a, b}, {});
    else
      circuit << QGate(RY, std::vector<size_t>{a}, {angle(engine)});
  }
  return circuit;
}

void Layers(benchmark::State& state) {
  const QCircuit circuit = long_circuit(static_cast<size_t>(state.range(0)), 20, 1);
  for (auto _ : state) benchmark::DoNotOptimize(circuit.layers_of_gate());
}

void Depth(benchmark::State& state) {
  const QCircuit circuit = long_circuit(static_cast<size_t>(state.range(0)), 20, 1);
  for (auto _ : state) benchmark::DoNotOptimize(circuit.depth());
}

void Fusion(benchmark::State& state) {
  const QCircuit circuit = long_circuit(static_cast<size_t>(state.range(0)), 20, 1);
  for (auto _ : state) {
    state.PauseTiming();
    QCircuit copy(circuit);
    state.ResumeTiming();
    copy.fusion();
    benchmark::DoNotOptimize(copy);
  }
}

void BellShots(benchmark::State& state) {
  QProg program;
  program << QGate(H, std::vector<size_t>{0}, {}) << QGate(CNOT, std::vector<size_t>{0, 1}, {})
          << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  CPUQVM<double> machine;
  for (auto _ : state) {
    machine.run(program, static_cast<size_t>(state.range(0)), NoiseModel());
    benchmark::DoNotOptimize(machine.result().m_shots);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(Layers)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Depth)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Fusion)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BellShots)->Arg(100000000)->Arg(1000000000)->Unit(benchmark::kMillisecond);
