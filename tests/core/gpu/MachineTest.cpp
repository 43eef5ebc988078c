// The GPU machine against the CPU machine: random programs of every gate
// kind with nested dagger and control, measurements at the end and in the
// middle, noise, outcome keys and shot counts.

#include <gtest/gtest.h>

#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "GpuTestSupport.h"
#include "core/execution/ExecutionTestSupport.h"

using namespace gpu_test;
using execution_test::count_of;
using execution_test::RandomGates;
using execution_test::seed_engines;
using execution_test::within_binomial;
using Korvo3::CPUQVM;
using Korvo3::GPUQVM;
using Korvo3::QCircuit;
using Korvo3::QMeasure;
using Korvo3::QProg;
using Korvo3::Qubit;
using Korvo3::CBit;
using Korvo3::NoiseModel;

namespace {

class Machines : public EmulatedDevices, public ::testing::WithParamInterface<std::vector<uint64_t>> {
 protected:
  // Replaces the base's four roomy devices by one device per entry of the parameter, each entry
  // being that device's room in amplitudes. The base TearDown still resets the emulation
  // afterwards.
  void SetUp() override {
    std::vector<QCuda::emulation::DeviceMemory> devices;
    for (uint64_t room : GetParam()) devices.push_back(room_for(room));
    QCuda::emulation::configure(devices);
  }
};

// Gates, a nested daggered circuit and a nested controlled one.
QCircuit random_circuit(size_t n, uint64_t seed) {
  RandomGates gates(n, seed);
  QCircuit circuit, inner, controlled;
  for (int i = 0; i < 12; ++i) circuit << gates.next();
  for (int i = 0; i < 5; ++i) inner << gates.next();
  for (int i = 0; i < 4; ++i) {
    Korvo3::QGate gate = gates.next();
    // The last qubit becomes the control of this block, and a gate cannot act on its own control,
    // so gates touching it are dropped. The block may therefore hold fewer than four gates.
    bool touches_last = false;
    for (size_t q : gate.qubits()) touches_last |= q == n - 1;
    if (!touches_last) controlled << gate;
  }
  // The controlled block stands between the daggered inner circuit and the plain one, which would
  // otherwise undo each other and test nothing.
  circuit << inner.dagger() << controlled.control({n - 1}) << inner;
  return circuit;
}

void add_final_measurements(QProg& prog, size_t n) {
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(q));
}

// Takes each machine's frequencies in turn as the probability for the other's counts; 300 of 3000
// shots, for instance, becomes 0.1. Both loops are needed, because a key that only one machine
// produced is met only in the loop over that machine's counts.
void expect_counts_agree(const Korvo3::QResult& gpu, const Korvo3::QResult& cpu, size_t shots) {
  for (const auto& [key, count] : cpu.m_counts)
    EXPECT_TRUE(within_binomial(count_of(gpu, key), shots, double(count) / shots))
        << key << ": " << count_of(gpu, key) << " on the GPU, " << count << " on the CPU";
  for (const auto& [key, count] : gpu.m_counts)
    EXPECT_TRUE(within_binomial(count_of(cpu, key), shots, double(count) / shots)) << key;
}

TEST_P(Machines, FinalStatesAndCountsMatchOnTheSampledPath) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const size_t n = 6;
    QProg prog;
    prog << random_circuit(n, seed);
    add_final_measurements(prog, n);
    GPUQVM gpu;
    CPUQVM<double> cpu;
    seed_engines(seed);
    gpu.run(prog, 3000, NoiseModel());
    // Seeded again so that the second machine starts from the same point of the random stream
    // instead of going on where the first one stopped.
    seed_engines(seed);
    cpu.run(prog, 3000, NoiseModel());
    EXPECT_LT(max_difference(gpu.result().m_state_vector, cpu.result().m_state_vector), 1e-10);
    EXPECT_EQ(gpu.result().m_shots, 3000u);
    EXPECT_EQ(gpu.result().m_qubits, cpu.result().m_qubits);
    // The same distribution; the samplers draw counts per outcome, so rounding
    // of the probabilities may move single draws between the two machines.
    expect_counts_agree(gpu.result(), cpu.result(), 3000);
  }
}

// With the same draws, a program measured in the middle collapses alike on
// both machines, shot for shot.
TEST_P(Machines, MidProgramMeasurementsFollowTheSameDraws) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const size_t n = 6;
    QProg prog;
    // Seeds 1 to 5 measure the qubit of that number and seed 6 measures qubit 0. The final
    // measurements write CBit 0 again, so the outcome in the middle acts on the later ones through
    // the collapse it causes.
    prog << random_circuit(n, seed) << QMeasure(Qubit(seed % n), CBit(0)) << random_circuit(n, seed + 50);
    add_final_measurements(prog, n);
    GPUQVM gpu;
    CPUQVM<double> cpu;
    seed_engines(seed);
    gpu.run(prog, 20, NoiseModel());
    seed_engines(seed);
    cpu.run(prog, 20, NoiseModel());
    EXPECT_LT(max_difference(gpu.result().m_state_vector, cpu.result().m_state_vector), 1e-10);
    // Exact equality, not a binomial bound: a single shot that collapsed differently on one
    // machine would show here.
    EXPECT_EQ(gpu.result().m_counts, cpu.result().m_counts);
    EXPECT_EQ(gpu.result().m_cbits, cpu.result().m_cbits);
  }
}

TEST_P(Machines, NoisyRunsCountAlike) {
  const size_t n = 4;
  QProg prog;
  prog << random_circuit(n, 9);
  add_final_measurements(prog, n);
  NoiseModel model;
  model.add_rozudav_error(Korvo3::depolarizing_error(0.05), Korvo3::H, {0});
  model.add_rozudav_error(Korvo3::pauli_x_error(0.1), Korvo3::CNOT, {1, 2});
  model.add_read_out_error({{0.95, 0.05}, {0.1, 0.9}}, 2);
  GPUQVM gpu;
  CPUQVM<double> cpu;
  seed_engines(21);
  gpu.run(prog, 2000, model);
  // A different seed from the GPU run, so the two runs are separate samples and only their
  // distributions can be compared.
  seed_engines(22);
  cpu.run(prog, 2000, model);
  EXPECT_EQ(gpu.result().m_shots, 2000u);
  expect_counts_agree(gpu.result(), cpu.result(), 2000);
}

TEST_P(Machines, OutcomeKeysPutTheHighestBitLeftmost) {
  QProg prog;
  // Only qubit 0 is flipped, so CBit 0 is 1 while CBits 1 and 2 are 0. The key "001" then shows
  // CBit 0 rightmost, and since the outcome is certain all 50 shots must fall on it.
  prog << Korvo3::create_gate("X", {0}, {}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1))
       << QMeasure(Qubit(2), CBit(2));
  GPUQVM gpu;
  gpu.run(prog, 50, NoiseModel());
  EXPECT_EQ(gpu.result().m_counts, (decltype(gpu.result().m_counts){{"001", 50}}));
}

TEST_P(Machines, ProgramsWithoutMeasurementsCountNothing) {
  QProg prog;
  prog << random_circuit(5, 3);
  GPUQVM gpu;
  CPUQVM<double> cpu;
  gpu.run(prog, 100, NoiseModel());
  cpu.run(prog, 100, NoiseModel());
  // Without measurements there are no keys to count even for 100 shots, but the final state is
  // still delivered and can be compared.
  EXPECT_TRUE(gpu.result().m_counts.empty());
  EXPECT_LT(max_difference(gpu.result().m_state_vector, cpu.result().m_state_vector), 1e-10);
}

// The sampled path walks the program once whatever the number of shots;
// the shot-by-shot path once per shot.
TEST_P(Machines, ShotsCostWalksOnlyOnTheShotByShotPath) {
  // The launch counter runs on across machines, so only its growth during run is taken. Reading it
  // after the machine is built keeps launches made by the construction out of the figure.
  auto launches_of = [](const QProg& prog, size_t shots) {
    GPUQVM gpu;
    const uint64_t before = QCuda::emulation::launch_count();
    gpu.run(prog, shots, NoiseModel());
    return QCuda::emulation::launch_count() - before;
  };
  QProg unmeasured, measured_at_end, measured_between;
  unmeasured << random_circuit(5, 4);
  measured_at_end << random_circuit(5, 4);
  add_final_measurements(measured_at_end, 5);
  // The X after the measurement is what rules out sampling all shots from one final state.
  measured_between << Korvo3::create_gate("H", {0}, {}) << QMeasure(Qubit(0), CBit(0))
                   << Korvo3::create_gate("X", {0}, {});
  // Guards the equalities below, which would also hold if no launch were ever counted.
  EXPECT_GT(launches_of(unmeasured, 1), 0u);
  EXPECT_EQ(launches_of(unmeasured, 100), launches_of(unmeasured, 1));
  EXPECT_EQ(launches_of(measured_at_end, 100), launches_of(measured_at_end, 1));
  EXPECT_EQ(launches_of(measured_between, 10), 10 * launches_of(measured_between, 1));
}

TEST_P(Machines, NoShotsOnTheShotByShotPathCountNothing) {
  QProg prog;
  // The gate after the measurement selects the shot-by-shot path again, here with a loop of zero
  // shots.
  prog << Korvo3::create_gate("H", {0}, {}) << QMeasure(Qubit(0), CBit(0)) << Korvo3::create_gate("X", {0}, {});
  GPUQVM gpu;
  gpu.run(prog, 0, NoiseModel());
  EXPECT_TRUE(gpu.result().m_counts.empty());
  EXPECT_EQ(gpu.result().m_shots, 0u);
}

TEST_P(Machines, HeldInitialStateStartsEveryShot) {
  GPUQVM gpu;
  // This is |11>. Qubit 0 reads 1, is flipped to 0, and qubit 1 reads 1, giving "11". A second
  // shot that went on from the end of the first would find qubit 0 at 0 and give "10"; one
  // starting from |00> would give "00".
  const std::vector<cd> psi = {0, 0, 0, 1};
  gpu.init_state(psi);
  // Reads the held state before the run, so the test also shows that looking at it does not use it
  // up.
  gpu.state().get_state_vector();
  QProg prog;
  prog << QMeasure(Qubit(0), CBit(0)) << Korvo3::create_gate("X", {0}, {}) << QMeasure(Qubit(1), CBit(1));
  gpu.run(prog, 10, NoiseModel());
  EXPECT_EQ(gpu.result().m_counts, (decltype(gpu.result().m_counts){{"11", 10}}));
  // A program of another size than the held state is refused.
  QProg wider;
  // A gate on qubit 3 makes this a four-qubit program of 16 amplitudes, while the held state has
  // 4.
  wider << Korvo3::create_gate("H", {3}, {});
  EXPECT_THROW(gpu.run(wider, 1, NoiseModel()), std::invalid_argument);
}

// In the second layout the first two devices have room for 9 and 23 amplitudes, neither a power of
// two. A six-qubit state has 64, so at least 32 of them must lie on the third device.
INSTANTIATE_TEST_SUITE_P(OneAndThreeDevices, Machines,
                         ::testing::Values(std::vector<uint64_t>{1 << 20}, std::vector<uint64_t>{9, 23, 1 << 20}));

TEST_F(EmulatedDevices, StateForwardsReachTheDevice) {
  QStateGPU state;
  EXPECT_EQ(state.get_qstate_size(), 0u);
  state.init_state(2, {0.6, 0, 0, 0.8});
  EXPECT_EQ(state.get_qstate_size(), 4u);
  state.set_parallel_threads_size(7);
  state.apply_single_gate_with_control(1, {0}, {0, 1, 1, 0}, false, Korvo3::X);
  // |11> has its control set: qubit 1 flips, giving |01> (index 1).
  EXPECT_LT(max_difference(state.get_state_vector(), {0.6, 0.8, 0, 0}), 1e-15);
  // The matrix is the projector onto 1, so its expectation value is the probability that qubit 0
  // reads 1: 0.8 squared, or 0.64. The pmeasure check below reaches the same number by another
  // call.
  EXPECT_NEAR(state.get_expectation_value({0}, {0, 0, 0, 1}), 0.64, 1e-12);
  std::vector<double> probabilities;
  state.pmeasure({0}, probabilities);
  EXPECT_NEAR(probabilities[1], 0.64, 1e-12);
  // Three qubits need 8 amplitudes and the list has 2.
  EXPECT_THROW(state.init_state(3, {1, 0}), std::invalid_argument);
}

}  // namespace
