// The workloads of bench/thread_load.py, which runs this program with
// OMP_NUM_THREADS=1 and 4, on an idle machine and beside busy-loop processes:
// a 20-layer random circuit through the plain walk and through evolve, the
// expectation value of a 50-term Hamiltonian, and the adjoint gradient of
// RY layers with CNOT ladders for the same Hamiltonian.
//
// BM_GradientRoad times that gradient on each road the adjoint walk can take
// (run with OMP_NUM_THREADS=4; teams not trimmed by the load): 0 = one thread
// for the whole call, 1 = the two states side by side, one thread each (the
// step's inner products on those two threads), 2 = each gate and inner
// product on the whole team (kernels still serial below their own
// break-even); the other loops of the call (forward run, H psi) on the team
// for roads 1 and 2. Medians of 5 in one run, 8 cores, load average 3.0-2.5
// (a second run at 14-16 qubits, load 2.3, agreed within 5%):
//
//   qubits  P     one thread   side by side       whole team
//   14      128    13.3 ms     19.5 ms (1.47)     12.7 ms (0.95)
//   14      512    49.0 ms     76.4 ms (1.56)     47.5 ms (0.97)
//   15      128    24.2 ms     21.5 ms (0.89)     20.4 ms (0.84)
//   15      512    86.2 ms     78.2 ms (0.91)     83.8 ms (0.97)
//   16      128    47.1 ms     40.5 ms (0.86)     33.7 ms (0.72)
//   16      512     162 ms      134 ms (0.83)      118 ms (0.73)
//   17      128     106 ms     62.5 ms (0.59)     59.2 ms (0.56)
//   17      512     343 ms      216 ms (0.63)      202 ms (0.59)
//   18      128     224 ms      104 ms (0.46)     98.8 ms (0.44)
//   18      512     718 ms      347 ms (0.48)      331 ms (0.46)
//
// (ratios to one thread.) Side by side pays from 2^15 amplitudes, where it
// ties with the whole team and needs only two free cores; from 2^16 the whole
// team is faster: adjoint_gradient::side_by_side_from() = 2^15,
// whole_team_from() = 2^16. Below 2^15 the walk is serial.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "BenchCircuits.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Operators/ExpectationValue.h"
#include "Variational/VariationalRozudavCircuit.h"
#include "Variational/internal/AdjointGradientRoads.h"
#include "TeamRulesFromEnvironment.h"

namespace {

using namespace Korvo3;

// RY on every qubit, then a CNOT ladder, until `parameters` rotations.
void build_ansatz(VariationalRozudavCircuit& circuit, size_t qubits, size_t parameters) {
  circuit.set_Param({parameters});
  for (size_t p = 0; p < parameters;) {
    for (size_t q = 0; q < qubits && p < parameters; ++q, ++p) circuit << VariationalGates::RY(q, circuit.Param({p}));
    for (size_t q = 0; q + 1 < qubits; ++q) circuit << QGate(CNOT, {q, q + 1}, {});
  }
}

std::vector<double> random_values(size_t count) {
  std::mt19937_64 engine(3);
  std::vector<double> values(count);
  for (double& v : values) v = std::uniform_real_distribution<double>(-3, 3)(engine);
  return values;
}

void prepare(CPUQVM<double>& machine, size_t n) {
  machine.state().set_qubits_num(n);
  machine.state().init_state();
}

// The layered circuit from |0>, through the gate-by-gate walk or through
// `evolve` (which may gather the gates into blocks first).
template <bool ThroughEvolve>
void run_layered_circuit(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QCircuit circuit = bench_circuits::layered_rotations(n, 20, 7).to_circuit();
  CPUQVM<double> machine;
  prepare(machine, n);
  for (auto _ : bench) {
    prepare(machine, n);
    if constexpr (ThroughEvolve)
      machine.evolve(circuit);
    else
      machine.process_circuit(circuit);
  }
}

void BM_PlainWalk(benchmark::State& bench) { run_layered_circuit<false>(bench); }
void BM_Evolve(benchmark::State& bench) { run_layered_circuit<true>(bench); }

void BM_Expval(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QProg program = bench_circuits::layered_rotations(n, 20, 7);
  const Hamiltonian hamiltonian = bench_circuits::random_hamiltonian(n, 50, 11);
  for (auto _ : bench)
    benchmark::DoNotOptimize(expval_hamiltonian(program, hamiltonian, 1, NoiseModel(), 64, "CPU"));
}

void BM_Gradient(benchmark::State& bench) {
  const size_t n = static_cast<size_t>(bench.range(0)), parameters = static_cast<size_t>(bench.range(1));
  VariationalRozudavCircuit circuit;
  build_ansatz(circuit, n, parameters);
  const Hamiltonian hamiltonian = bench_circuits::random_hamiltonian(n, 50, 11);
  const std::vector<double> values = random_values(parameters);
  for (auto _ : bench)
    benchmark::DoNotOptimize(circuit.get_gradients(values.data(), values.size(), hamiltonian, ADJOINT_DIFF));
}

void BM_GradientRoad(benchmark::State& bench) {
  using adjoint_gradient::Road;
  const size_t n = static_cast<size_t>(bench.range(0)), parameters = static_cast<size_t>(bench.range(1));
  const int road = static_cast<int>(bench.range(2));
  VariationalRozudavCircuit circuit;
  build_ansatz(circuit, n, parameters);
  const Hamiltonian hamiltonian = bench_circuits::random_hamiltonian(n, 50, 11);
  const std::vector<double> values = random_values(parameters);
  const int team = omp_get_max_threads();
  const parallel::TeamRules saved = parallel::team_rules();
  parallel::set_team_rules({true, false});
  adjoint_gradient::force_road(road == 2 ? Road::whole_team : road == 1 ? Road::side_by_side : Road::serial);
  omp_set_num_threads(road == 0 ? 1 : team);
  for (auto _ : bench)
    benchmark::DoNotOptimize(circuit.get_gradients(values.data(), values.size(), hamiltonian, ADJOINT_DIFF));
  omp_set_num_threads(team);
  adjoint_gradient::force_road(Road::by_size);
  parallel::set_team_rules(saved);
}

void states(benchmark::internal::Benchmark* b) {
  for (int n : {10, 12, 14, 16, 20}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

void gradients(benchmark::internal::Benchmark* b) {
  for (int n : {10, 12, 14, 16})
    for (int p : {32, 128, 512}) b->Args({n, p});
  b->Unit(benchmark::kMillisecond);
}

void roads(benchmark::internal::Benchmark* b) {
  for (int n : {14, 15, 16, 17, 18})
    for (int p : {128, 512})
      for (int road : {0, 1, 2}) b->Args({n, p, road});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_PlainWalk)->Apply(states);
BENCHMARK(BM_Evolve)->Apply(states);
BENCHMARK(BM_Expval)->Apply(states);
BENCHMARK(BM_Gradient)->Apply(gradients);
BENCHMARK(BM_GradientRoad)->Apply(roads);
