// Noise nodes on the GPU machine: wide nodes, listed out of order, against
// the density-matrix reference, and expectation values of programs that hold
// nodes equal to the CPU's.

#include <gtest/gtest.h>

#include "Core/RozudavMachine/GPUQVM.h"
#include "GpuTestSupport.h"
#include "Operators/ExpectationValue.h"
#include "core/noisyrun/NoisyRunSupport.h"
#include "core/noisyrun/WideNodeCases.h"

using namespace gpu_test;
using Korvo3::GPUQVM;
using Korvo3::NoiseModel;
using Korvo3::PauliOperator;
using Korvo3::QProg;

namespace {

TEST_F(EmulatedDevices, WideNoiseNodesRunAsTheReferenceSays) {
  const size_t shots = 3000;
  uint64_t seed = 700;
  for (const noisy_test::WideNodeCase& c : noisy_test::wide_node_cases()) {
    SCOPED_TRACE(c.name);
    noisy_test::seed_engines(++seed);
    std::vector<size_t> all(c.qubits);
    for (size_t q = 0; q < c.qubits; ++q) all[q] = q;
    GPUQVM gpu;
    gpu.run(noisy_test::measured_whole(noisy_test::wide_node_program(c), c.qubits), shots, NoiseModel());
    EXPECT_TRUE(noisy_test::matches(gpu.result(), noisy_test::wide_node_density(c).distribution(all), shots));
  }
}

TEST_F(EmulatedDevices, ExactValuesWithNoiseNodesEqualTheCpus) {
  const PauliOperator op({{"Z0 Z1", {0.5, 0}}, {"X2", {-1.25, 0}}, {"Y0 X3", {0.75, 0}}, {"", {0.2, 0}}});
  std::vector<QProg> programs;
  for (const noisy_test::WideNodeCase& c : noisy_test::wide_node_cases())
    programs.push_back(noisy_test::wide_node_program(c));
  // One operator that is not unitary: the state stays pure, on the GPU machine.
  QProg shrunk(4);
  shrunk << Korvo3::QGate(Korvo3::H, {0}, {}) << Korvo3::QGate(Korvo3::CNOT, {0, 2}, {});
  shrunk << Korvo3::Karus({2}, {{1, 0, 0, 0.5}}) << Korvo3::QGate(Korvo3::RY, {3}, {0.4});
  programs.push_back(shrunk);
  for (const QProg& prog : programs) {
    const double cpu = Korvo3::expval_pauli_operator(prog, op, 1, NoiseModel(), 1, "CPU");
    const double gpu = Korvo3::expval_pauli_operator(prog, op, 1, NoiseModel(), 1, "GPU");
    EXPECT_NEAR(gpu, cpu, 1e-10);
  }
}

}  // namespace
