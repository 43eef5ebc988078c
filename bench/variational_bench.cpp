// Adjoint gradients of a 16-qubit hardware-efficient circuit (layers of RY on
// every qubit and a CNOT ladder) for a 50-term random Pauli Hamiltonian,
// against one forward expectation value of the same evaluated circuit.
// Counters: ratio = gradient time / forward time (both timed in the same
// iterations), and the gradient time per gate in microseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "BenchCircuits.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Operators/ExpectationValue.h"
#include "Variational/VariationalRozudavCircuit.h"

namespace {

using namespace Korvo3;
constexpr size_t kQubits = 16;

void BM_AdjointGradientRatio(benchmark::State& state) {
  const size_t parameters = static_cast<size_t>(state.range(0));
  VariationalRozudavCircuit circuit;
  circuit.set_Param({parameters});
  size_t gates = 0;
  for (size_t layer = 0; layer * kQubits < parameters; ++layer) {
    for (size_t q = 0; q < kQubits; ++q, ++gates) circuit << VariationalGates::RY(q, circuit.Param({layer * kQubits + q}));
    for (size_t q = 0; q + 1 < kQubits; ++q, ++gates) circuit << QGate(CNOT, {q, q + 1}, {});
  }
  const Hamiltonian hamiltonian = bench_circuits::random_hamiltonian(kQubits, 50, 7);
  std::vector<double> values(parameters);
  std::mt19937_64 engine(3);
  for (double& v : values) v = std::uniform_real_distribution<double>(-3, 3)(engine);
  AmbrelResultOld evaluated = circuit.apply_params(values.data(), values.size(), {parameters});
  const QProg program(evaluated.at({0}));

  double forward_seconds = 0, gradient_seconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(expval_hamiltonian(program, hamiltonian, 1, NoiseModel(), 64, "CPU"));
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(circuit.get_gradients(values.data(), values.size(), hamiltonian, ADJOINT_DIFF));
    const auto end = Clock::now();
    forward_seconds += std::chrono::duration<double>(middle - start).count();
    gradient_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["ratio"] = gradient_seconds / forward_seconds;
  state.counters["grad_us_per_gate"] =
      1e6 * gradient_seconds / static_cast<double>(state.iterations()) / static_cast<double>(gates);
}

}  // namespace

BENCHMARK(BM_AdjointGradientRatio)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
