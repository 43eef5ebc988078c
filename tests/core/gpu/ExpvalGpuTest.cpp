// Expectation values with backend "GPU" run on the GPU machine.

#include <gtest/gtest.h>

#include "Core/Noise/StandardChannels.h"
#include "GpuTestSupport.h"
#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"
#include "core/execution/ExecutionTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace gpu_test;
using Korvo3::NoiseModel;
using Korvo3::PauliOperator;
using Korvo3::QProg;

namespace {

// The operator below acts on qubits 0 to 3, so programs measured with it need n of at least 4.
QProg random_program(size_t n, uint64_t seed) {
  execution_test::RandomGates gates(n, seed);
  QProg prog;
  for (int i = 0; i < 15; ++i) prog << gates.next();
  return prog;
}

// Used where the call is expected to raise, so its value never matters.
const PauliOperator kX0(std::unordered_map<std::string, std::complex<double>>{{"X0", {1.0, 0.0}}});
// The X and Y factors make the result depend on the phases of the amplitudes and not just on their
// probabilities.
const PauliOperator kOperator({{"X0 Z1", {0.5, 0}}, {"Y2 Y3", {-1.25, 0}}, {"Z0 Z3", {0.75, 0}}, {"", {0.2, 0}}});

// The tolerance of 1e-10 leaves no room for sampling: one shot with an empty noise model has to
// give the exact value.
TEST_F(EmulatedDevices, ExactValuesEqualTheCpus) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const QProg prog = random_program(4, seed);
    const double cpu = Korvo3::expval_pauli_operator(prog, kOperator, 1, NoiseModel(), 1, "CPU");
    const double gpu = Korvo3::expval_pauli_operator(prog, kOperator, 1, NoiseModel(), 1, "GPU");
    EXPECT_NEAR(gpu, cpu, 1e-10);
  }
}

TEST_F(EmulatedDevices, SampledValuesAgreeWithinTheirSpread) {
  // These unequal devices replace the fixture's own. The figures 5 and 11 add to 16, the amplitude
  // count of a four-qubit state.
  QCuda::emulation::configure({room_for(5), room_for(11), room_for(1024)});
  NoiseModel model;
  model.add_rozudav_error(Korvo3::depolarizing_error(0.02), Korvo3::H, {0});
  const QProg prog = random_program(4, 8);
  const double exact = Korvo3::expval_pauli_operator(prog, kOperator, 1, NoiseModel(), 1, "CPU");
  const double cpu = Korvo3::expval_pauli_operator(prog, kOperator, 2000, model, 1, "CPU");
  const double gpu = Korvo3::expval_pauli_operator(prog, kOperator, 2000, model, 1, "GPU");
  // Each term's mean parity has a spread of at most 1/sqrt(2000); the
  // weights add to 2.5.
  EXPECT_NEAR(gpu, cpu, 0.35);
  // The exact value is free of noise, so this margin also has to absorb the shift from the 0.02
  // error on H. The spread is at most 2.5 / sqrt(2000), about 0.056, which leaves ample room.
  EXPECT_NEAR(gpu, exact, 0.35);
  // The sampled routine is called directly to get samples without noise, so only the sampling
  // spread separates this value from the exact one.
  const double noiseless_sampled =
      Korvo3::internal::expval_pauli_operator_sampled(prog, kOperator, 2000, NoiseModel(), "GPU");
  EXPECT_NEAR(noiseless_sampled, exact, 0.35);
}

TEST_F(EmulatedDevices, WithoutADeviceNoGpuIsFound) {
  // After the reset the device query succeeds and reports zero devices, which has a message of its
  // own. A query that fails must pass on the runtime's text instead.
  QCuda::emulation::reset();
  const QProg prog = random_program(3, 2);
  reference::expect_error<std::runtime_error>(
      [&] { Korvo3::expval_pauli_operator(prog, kX0, 1, NoiseModel(), 1, "GPU"); },
      "can't find gpu.");
  QCuda::emulation::inject_error(QCuda::emulation::Call::device_count, 35);
  reference::expect_error<std::runtime_error>(
      [&] { Korvo3::expval_pauli_operator(prog, kX0, 1, NoiseModel(), 1, "GPU"); },
      "CUDA driver version is insufficient for CUDA runtime version");
  QCuda::emulation::inject_error(QCuda::emulation::Call::device_count, 100);
  // The noise model and ten shots repeat the check for a noisy run, which must report the failed
  // query as well.
  NoiseModel model;
  model.add_rozudav_error(Korvo3::pauli_x_error(0.1), Korvo3::H, {0});
  reference::expect_error<std::runtime_error>(
      [&] { Korvo3::expval_pauli_operator(prog, kX0, 10, model, 1, "GPU"); },
      "no CUDA-capable device is detected");
}

}  // namespace
