// Measurement, reset and probabilities of the GPU state on one and several
// devices, against the CPU engine and the projection rule.

#include <gtest/gtest.h>

#include <cmath>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "GpuTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace gpu_test;
using Korvo3::GateType;

namespace {

class Measurement : public EmulatedDevices, public ::testing::WithParamInterface<std::vector<uint64_t>> {
 protected:
  // One device per entry of the parameter, so each test below runs once with the state on a single
  // device and once on the three-device setup.
  void SetUp() override {
    std::vector<QCuda::emulation::DeviceMemory> devices;
    for (uint64_t room : GetParam()) devices.push_back(room_for(room));
    QCuda::emulation::configure(devices);
  }
};

// The draw the next measurement will make after reseeding with `seed`.
double next_draw(uint64_t seed) {
  // Looks ahead at the generator: seed, draw, then seed again, so that the next user gets the very
  // number returned here. Without the second reseeding the measurement would take the following
  // number. Nothing else may draw between this call and the measurement it predicts.
  Korvo3::internal::reseed_random_generator(seed);
  const double draw = Korvo3::random_generator19937(0.0, 1.0);
  Korvo3::internal::reseed_random_generator(seed);
  return draw;
}

// The projection rule worked out on a copy of the state: amplitudes whose bit q differs from the
// outcome become 0 and the rest are divided by the root of their weight. For (0.6, 0.8), q = 0 and
// outcome 1 this gives (0, 1). The outcome must have a weight above 0, or the division has no
// finite result.
std::vector<cd> projected(std::vector<cd> psi, size_t q, bool outcome) {
  double weight = 0;
  for (uint64_t j = 0; j < psi.size(); ++j) {
    if (((j >> q) & 1) != outcome) psi[j] = 0;
    weight += std::norm(psi[j]);
  }
  for (auto& a : psi) a /= std::sqrt(weight);
  return psi;
}

TEST_P(Measurement, BasisStateZeroAlwaysReadsZero) {
  DeviceQPU device;
  device.init_state(4, {});
  const std::vector<cd> before = read_state(device);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(device.qubit_measure(i % 4));
  // Compared exactly: measuring a certain outcome twenty times, five times on each qubit, must not
  // bring in even a rounding error.
  EXPECT_EQ(read_state(device), before);
}

TEST_P(Measurement, BellPairCollapsesByTheDraw) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    DeviceQPU device;
    std::vector<cd> bell(16, 0);
    // Indices 0 and 15 are |0000> and |1111>, so measuring qubit 0 settles all four qubits and
    // leaves a single amplitude of 1.
    bell[0] = bell[15] = std::sqrt(0.5);
    device.init_state(4, bell);
    const bool expected = next_draw(seed) >= 0.5;
    EXPECT_EQ(device.qubit_measure(0), expected);
    std::vector<cd> after(16, 0);
    after[expected ? 15 : 0] = 1;
    EXPECT_LT(max_difference(read_state(device), after), 1e-12);
  }
}

TEST_P(Measurement, CollapseIsTheNormalisedProjection) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    DeviceQPU device;
    const std::vector<cd> psi = random_state(6, seed);
    device.init_state(6, psi);
    const size_t q = seed % 6;
    double p0 = 0;
    for (uint64_t j = 0; j < psi.size(); ++j)
      if (!((j >> q) & 1)) p0 += std::norm(psi[j]);
    // Outcome 0 takes the draws below p0. With p0 = 0.3, a draw of 0.2 reads 0 and a draw of 0.3
    // or more reads 1.
    const bool expected = !(next_draw(seed) < p0);
    EXPECT_EQ(device.qubit_measure(q), expected);
    EXPECT_LT(max_difference(read_state(device), projected(psi, q, expected)), 1e-12);
  }
}

// A state whose norm is not 1 (a noise node of one operator keeps K psi as it
// is) is drawn with its weights over their total and collapses to the
// normalised projection, whatever the norm and on every layout.
TEST_P(Measurement, AStateOfAnyNormCollapsesByItsOwnWeights) {
  for (const double scale : {0.05, 0.5, 1.0, 3.0}) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", seed " << seed);
      DeviceQPU device;
      std::vector<cd> psi = random_state(6, 90 + seed);
      for (cd& a : psi) a *= scale;
      device.init_state(6, psi);
      const size_t q = seed % 6;
      double w0 = 0, total = 0;
      for (uint64_t j = 0; j < psi.size(); ++j) {
        total += std::norm(psi[j]);
        if (!((j >> q) & 1)) w0 += std::norm(psi[j]);
      }
      // The draw is scaled to the total weight instead of assuming a total of 1. With total 9 and
      // w0 4.5, a draw of 0.6 becomes 5.4 and reads 1; comparing 0.6 itself with 4.5 would read 0.
      const bool expected = next_draw(seed) * total > w0;
      EXPECT_EQ(device.qubit_measure(q), expected);
      EXPECT_LT(max_difference(read_state(device), projected(psi, q, expected)), 1e-12);
    }
  }
}

// Outcome 1 of weight 0 is never kept, however small the state's norm.
TEST_P(Measurement, AnOutcomeOfWeightZeroIsNeverDrawn) {
  for (uint64_t seed = 0; seed < 10; ++seed) {
    DeviceQPU device;
    std::vector<cd> psi(8, 0);
    // Indices 0 and 4 both have bit 1 clear, so outcome 1 of qubit 1 has weight exactly 0. The
    // total weight is only 5e-6, which would expose a comparison that takes the norm to be 1.
    psi[0] = 1e-3;
    psi[4] = cd(0, 2e-3);
    device.init_state(3, psi);
    Korvo3::internal::reseed_random_generator(seed);
    EXPECT_FALSE(device.qubit_measure(1));
    EXPECT_LT(max_difference(read_state(device), projected(psi, 1, false)), 1e-12);
  }
}

// A state of norm 0 has no outcome: measure and reset refuse it as the CPU
// engine does, and the state is left as it was.
TEST_P(Measurement, AStateOfNormZeroIsRefusedUnchanged) {
  DeviceQPU device;
  const std::vector<cd> zero(16, 0);
  device.init_state(4, zero);
  reference::expect_error<std::runtime_error>([&] { device.qubit_measure(2); },
                                              "cannot measure a state whose norm is zero");
  // The reset gives the measurement's message because it measures the qubit before it decides on a
  // flip.
  reference::expect_error<std::runtime_error>([&] { device.reset(0); }, "cannot measure a state whose norm is zero");
  EXPECT_EQ(read_state(device), zero);
  Korvo3::QStateCPU<double> cpu;
  cpu.init_state(4, zero);
  reference::expect_error<std::runtime_error>([&] { cpu.apply_measure(2); },
                                              "cannot measure a state whose norm is zero");
}

// With p0 = 0 the outcome is 1 whatever the draw, and nothing divides by 0.
TEST_P(Measurement, AQubitCertainlyOneReadsOne) {
  DeviceQPU device;
  std::vector<cd> x = {0, 1, 1, 0};
  for (uint64_t seed = 0; seed < 10; ++seed) {
    // An empty list starts the device in |000>, and the X then moves all the weight to index 2.
    // The state is set anew for each seed, since the previous round has already collapsed it.
    device.init_state(3, {});
    device.exec_gate(GateType::X, x, {1}, 1, false);
    Korvo3::internal::reseed_random_generator(seed);
    EXPECT_TRUE(device.qubit_measure(1));
    // A division by the root of a zero weight would leave infinities or NaN in the state, which
    // the outcome alone would not reveal.
    for (const cd& a : read_state(device)) EXPECT_TRUE(std::isfinite(a.real()) && std::isfinite(a.imag()));
  }
}

TEST_P(Measurement, ResetLeavesTheQubitAtZero) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    DeviceQPU device;
    const std::vector<cd> psi = random_state(6, 40 + seed);
    device.init_state(6, psi);
    const size_t q = seed % 6;
    device.reset(q);
    std::vector<double> probabilities;
    // The outcome drawn inside the reset is not visible here, so the test checks what must hold
    // after either one: qubit q reads 0 with probability 1.
    device.probs_measure({q}, probabilities);
    EXPECT_NEAR(probabilities[0], 1.0, 1e-12);
  }
  DeviceQPU device;
  device.init_state(3, {});
  // In |000> the qubit already reads 0. The count can stay the same only if neither a flip nor the
  // measurement itself adds a launch.
  const uint64_t launches = QCuda::emulation::launch_count();
  device.reset(2);
  EXPECT_EQ(QCuda::emulation::launch_count(), launches);  // measured 0: no gate
}

TEST_P(Measurement, ProbabilitiesEqualTheCpuEngines) {
  DeviceQPU device;
  const std::vector<cd> psi = random_state(6, 77);
  device.init_state(6, psi);
  Korvo3::QStateCPU<double> cpu;
  cpu.init_state(6, psi);
  // Some lists run downwards, so a table that sorted its qubits first would put entries in other
  // places than the CPU engine does.
  for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{1, 0}, {5}, {0, 3, 5}, {4, 2, 1, 0}}) {
    std::vector<double> gpu_probabilities, cpu_probabilities;
    device.probs_measure(qubits, gpu_probabilities);
    cpu.pmeasure(qubits, cpu_probabilities);
    ASSERT_EQ(gpu_probabilities.size(), cpu_probabilities.size());
    for (size_t i = 0; i < cpu_probabilities.size(); ++i) EXPECT_NEAR(gpu_probabilities[i], cpu_probabilities[i], 1e-12);
  }
  std::vector<double> all;
  // No qubits means a table of 2^0 = 1 entry, which holds the whole weight of the state.
  device.probs_measure({}, all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(all[0], 1.0, 1e-12);
}

TEST_P(Measurement, ProbabilitiesListTheFirstQubitLowest) {
  DeviceQPU device;
  std::vector<cd> one(16, 0);
  one[1] = 1;
  device.init_state(4, one);
  std::vector<double> probabilities;
  // Index 1 of the state has qubit 0 at 1 and qubit 1 at 0. Qubit 1 is listed first and gives bit
  // 0 of the table index, qubit 0 gives bit 1, so the weight lands at entry 2.
  device.probs_measure({1, 0}, probabilities);
  EXPECT_EQ(probabilities, (std::vector<double>{0, 0, 1, 0}));
  // The list takes 2^k entries; present ones are added to.
  std::vector<double> longer = {0.5, 0.25, 7, 7, 7, 7, 7, 7};
  // One qubit needs two entries, so the six sevens are cut off. The probabilities 0 and 1 are
  // added to 0.5 and 0.25, giving 0.5 and 1.25. A caller who wants plain probabilities must pass
  // an empty list.
  device.probs_measure({0}, longer);
  EXPECT_EQ(longer, (std::vector<double>{0.5, 1.25}));
}

TEST_P(Measurement, BadQubitsAreRefusedWithTheStateUnchanged) {
  DeviceQPU device;
  const std::vector<cd> psi = random_state(4, 5);
  device.init_state(4, psi);
  // The qubits of this state are 0 to 3, so 4 is the first index out of range. A repeated qubit is
  // refused with a different exception type from an index out of range.
  reference::expect_error<std::runtime_error>([&] { device.qubit_measure(4); }, "qubit measure error.");
  std::vector<double> probabilities;
  EXPECT_THROW(device.probs_measure({4}, probabilities), std::out_of_range);
  EXPECT_THROW(device.probs_measure({1, 1}, probabilities), std::invalid_argument);
  EXPECT_EQ(read_state(device), psi);
}

// Of a six-qubit state's 64 amplitudes, the first two devices of the second layout can take at
// most 22. Chunks of 5 or 17 do not end on a power of two, so amplitudes that differ only in the
// measured qubit can lie on different devices.
INSTANTIATE_TEST_SUITE_P(OneAndThreeDevices, Measurement,
                         ::testing::Values(std::vector<uint64_t>{1024}, std::vector<uint64_t>{5, 17, 1000}));

}  // namespace
