// The entry points a user meets, on the layered random circuit: `evolve` and
// `run` (which gather gates into blocks of at most four qubits by themselves)
// against the plain walk that applies every gate as it comes, and the copy of
// the final state against an in-place pass over a buffer of the same size.
// A sweep over qubit and gate counts shows where blocking starts to pay.

#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "BenchCircuits.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"

namespace {

using Korvo3::CPUQVM;
using Korvo3::QCircuit;
using Korvo3::QProg;
using cd = std::complex<double>;

QCircuit layered_circuit(size_t n, int layers) { return bench_circuits::layered_rotations(n, layers, 7).to_circuit(); }

void prepare(CPUQVM<double>& machine, size_t n) {
  machine.state().set_qubits_num(n);
  machine.state().init_state();
}

// Every gate applied as it comes, no blocks.
void PlainWalk(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QCircuit circuit = layered_circuit(n, static_cast<int>(bench.range(1)));
  CPUQVM<double> machine;
  prepare(machine, n);  // the state's first allocation is not what is measured
  for (auto _ : bench) {
    prepare(machine, n);
    machine.process_circuit(circuit);
  }
}

void Evolve(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QCircuit circuit = layered_circuit(n, static_cast<int>(bench.range(1)));
  CPUQVM<double> machine;
  prepare(machine, n);
  for (auto _ : bench) {
    prepare(machine, n);
    machine.evolve(circuit);
  }
}

// The blocks forced at every size, their collection timed with them: beside
// PlainWalk and Evolve in the sweep, it places the break-even that evolve's
// rule follows.
void Blocks(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QProg program = bench_circuits::layered_rotations(n, static_cast<int>(bench.range(1)), 7);
  CPUQVM<double> machine;
  prepare(machine, n);
  for (auto _ : bench) {
    prepare(machine, n);
    machine.process_circuit(program.collect_nq_blocks(4).to_circuit());
  }
}

// One shot of the program without measurements: simulation plus the copy of
// the final state into the result.
void RunOneShot(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QProg program = bench_circuits::layered_rotations(n, static_cast<int>(bench.range(1)), 7);
  CPUQVM<double> machine;
  // The first run allocates the state and the result's copy, which every
  // later run of the same machine reuses.
  machine.run(program, 1, Korvo3::NoiseModel());
  for (auto _ : bench) machine.run(program, 1, Korvo3::NoiseModel());
}

// a[i] = s * a[i] over a state-sized buffer on the whole team.
void Probe(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  std::vector<cd> amps(size_t{1} << n, cd(0.5, 0.5));
  const double s = 0.9999999;
  for (auto _ : bench) {
    Korvo3::parallel::for_range(amps.size(), Korvo3::parallel::full_team(amps.size()),
                                [&](uint64_t first, uint64_t last, int) {
                                  cd* a = amps.data();
                                  for (uint64_t i = first; i < last; ++i) a[i] = cd(s * a[i].real(), s * a[i].imag());
                                });
    benchmark::ClobberMemory();
  }
}

// A fresh vector every time, as a caller of get_state_vector() receives it.
void GetStateVector(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  CPUQVM<double> machine;
  prepare(machine, n);
  for (auto _ : bench) {
    std::vector<cd> copy = machine.state().get_state_vector();
    benchmark::DoNotOptimize(copy.data());
  }
}

void target_sizes(benchmark::internal::Benchmark* b) {
  b->Args({24, 20})->Args({26, 20})->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Layers of the sweep: one layer is about 1.5 gates per qubit.
void sweep_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 11, 12, 13, 14, 16, 18})
    for (int layers : {1, 2, 4}) b->Args({n, layers});
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(Probe)->Arg(24)->Arg(26)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GetStateVector)->Arg(24)->Arg(26)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWalk)->Apply(target_sizes);
BENCHMARK(Evolve)->Apply(target_sizes);
BENCHMARK(RunOneShot)->Apply(target_sizes);
BENCHMARK(PlainWalk)->Name("Sweep/PlainWalk")->Apply(sweep_sizes);
BENCHMARK(Evolve)->Name("Sweep/Evolve")->Apply(sweep_sizes);
BENCHMARK(Blocks)->Name("Sweep/Blocks")->Apply(sweep_sizes);
