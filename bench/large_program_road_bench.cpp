// The CPU machine's run of noise-free programs of more than 17 qubits: the
// default transpiler (level 2, no coupling graph, no basis) then blocks,
// against the blocks-only preparation, in the same run.
//
// Road/<circuit>/<transpile>: one run(prog, 0 shots) per iteration; transpile
//   1 is the transpiler road, 0 the blocks-only road.
// Transpile/<circuit>: the default transpiler alone on the same program.
// Circuits: random 20 and 22 qubits (half one-qubit gates, half CNOT/CZ on
// random pairs) with 1,000 and 5,000 gates, and QFT-20.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true;
// the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/internal/CPUQVM.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

QProg random_program(size_t n, size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  QProg prog;
  const GateType singles[] = {H, S, T, RZ};
  for (size_t i = 0; i < count; ++i) {
    const size_t a = engine() % n;
    if (engine() % 2 == 0) {
      const GateType kind = singles[engine() % 4];
      prog << QGate(kind, {a}, kind == RZ ? std::vector<double>{0.3} : std::vector<double>{});
    } else {
      size_t b = engine() % (n - 1);
      if (b >= a) ++b;
      prog << QGate(engine() % 2 ? CNOT : CZ, {a, b}, {});
    }
  }
  return prog;
}

QProg qft(size_t n) {
  QProg prog;
  for (size_t t = 0; t < n; ++t) {
    prog << QGate(H, {t}, {});
    for (size_t c = t + 1; c < n; ++c) prog << QGate(CP, {c, t}, {M_PI / double(uint64_t{1} << (c - t))});
  }
  return prog;
}

void road(benchmark::State& state, QProg prog) {
  const bool previous = internal::set_transpile_large_programs(state.range(0) != 0);
  CPUQVM<double> vm;
  for (auto _ : state) vm.run(prog, 0, NoiseModel());
  internal::set_transpile_large_programs(previous);
}

void transpile_only(benchmark::State& state, QProg prog) {
  for (auto _ : state) {
    Transpiler transpiler;
    benchmark::DoNotOptimize(transpiler.transpile(prog, {}, {}, 2, {}));
  }
}

}  // namespace

#define ROAD_CASE(name, program)                                                                       \
  BENCHMARK_CAPTURE(road, name, program)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(transpile_only, name, program)->Unit(benchmark::kMillisecond)->UseRealTime();

ROAD_CASE(random_20q_1000, random_program(20, 1000, 1))
ROAD_CASE(random_20q_5000, random_program(20, 5000, 2))
ROAD_CASE(random_22q_1000, random_program(22, 1000, 3))
ROAD_CASE(random_22q_5000, random_program(22, 5000, 4))
ROAD_CASE(qft_20, qft(20))
