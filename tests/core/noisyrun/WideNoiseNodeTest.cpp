// Runs of programs with noise nodes on three to five qubits, listed out of
// order, against the density-matrix reference, in both precisions.

#include <gtest/gtest.h>

#include "Core/Noise/StandardChannels.h"
#include "NoisyRunSupport.h"
#include "WideNodeCases.h"

using namespace noisy_test;

namespace {

template <typename T>
void expect_runs_match(uint64_t seed) {
  const size_t shots = 4000;
  for (const WideNodeCase& c : wide_node_cases()) {
    SCOPED_TRACE(c.name);
    seed_engines(++seed);
    std::vector<size_t> all(c.qubits);
    for (size_t q = 0; q < c.qubits; ++q) all[q] = q;
    CPUQVM<T> vm;
    vm.run(measured_whole(wide_node_program(c), c.qubits), shots, NoiseModel());
    EXPECT_TRUE(matches(vm.result(), wide_node_density(c).distribution(all), shots));
  }
}

TEST(WideNoiseNode, RunsMatchTheDensityMatrixReference) { expect_runs_match<double>(1200); }

TEST(WideNoiseNode, SinglePrecisionRunsMatchTheReference) { expect_runs_match<float>(1300); }

// Under a model the node runs among the model's errors.
TEST(WideNoiseNode, RunsUnderAModelMatchTheReference) {
  const size_t shots = 4000;
  seed_engines(1400);
  const WideNodeCase c = wide_node_cases()[2];
  NoiseModel model;
  model.add_all_qubit_rozudav_error(pauli_x_error(0.1), H);
  QProg prog(c.qubits);
  prog << QGate(H, {2}, {}) << Karus(c.node_qubits, flatten(c.karus)) << QGate(H, {1}, {});
  Density d(c.qubits);
  d.gate(hadamard(), {2}).channel(bit_flip(0.1), {2}).channel(c.karus, c.node_qubits);
  d.gate(hadamard(), {1}).channel(bit_flip(0.1), {1});
  CPUQVM<double> vm;
  vm.run(measured_whole(prog, c.qubits), shots, model);
  EXPECT_TRUE(matches(vm.result(), d.distribution({0, 1, 2, 3, 4}), shots));
}

}  // namespace
