// States whose norm is not 1 on the GPU machine beside the CPU machine: a
// noise node of one operator (K psi kept as it is), a non-unitary oracle, a
// projector and an unnormalised initial state. Every road that reads outcome probabilities
// (collapsing measurements, shots drawn at once, sampled and exact
// expectation values, probability tables) reads them normalised. The
// references are worked on two amplitudes by hand, apart from the library.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "GpuTestSupport.h"
#include "Operators/ExpectationValue.h"
#include "core/execution/ExecutionTestSupport.h"
#include "core/noisyrun/NoisyRunSupport.h"

using namespace gpu_test;
using execution_test::count_of;
using execution_test::within_binomial;
using Korvo3::CBit;
using Korvo3::CPUQVM;
using Korvo3::GPUQVM;
using Korvo3::Karus;
using Korvo3::NoiseModel;
using Korvo3::PauliOperator;
using Korvo3::QGate;
using Korvo3::QMeasure;
using Korvo3::QOracle;
using Korvo3::QProg;
using Korvo3::Qubit;

namespace {

constexpr size_t kShots = 20000;

struct Row {
  std::string name;
  std::vector<cd> initial;  // empty: |00>
  QProg body;               // on qubits 0 and 1, no measurement
  double p0;                // P(qubit 0 reads 0) of the normalised state
};

// P(0) of (K00 a + K01 b, K10 a + K11 b) over its squared norm.
double p0_after(const std::vector<cd>& k, cd a, cd b) {
  const double w0 = std::norm(k[0] * a + k[1] * b), w1 = std::norm(k[2] * a + k[3] * b);
  return w0 / (w0 + w1);
}

std::vector<Row> rows() {
  // RY(acos 0.6) |0> = (sqrt 0.8, sqrt 0.2).
  const double theta = std::acos(0.6);
  const cd a = std::sqrt(0.8), b = std::sqrt(0.2);
  const std::vector<std::pair<std::string, std::vector<cd>>> nodes = {
      {"node 0.5 I", {0.5, 0, 0, 0.5}},
      {"node diag(1, 0.5)", {1, 0, 0, 0.5}},
      {"node diag(0.5, 1)", {0.5, 0, 0, 1}},
      {"node 0.9 X", {0, 0.9, 0.9, 0}},
  };
  std::vector<Row> out;
  for (const auto& [name, k] : nodes) {
    QProg body;
    body << QGate(Korvo3::RY, {0}, {theta}) << Karus({0}, {k}) << QGate(Korvo3::I, {1}, {});
    out.push_back({name, {}, body, p0_after(k, a, b)});
  }
  // H then diag(1, 3): weights 1/2 and 9/2.
  Eigen::Matrix2cd diag = Eigen::Matrix2cd::Zero();
  diag(0, 0) = 1;
  diag(1, 1) = 3;
  QProg oracle;
  oracle << QGate(Korvo3::H, {0}, {}) << QOracle({0}, diag) << QGate(Korvo3::I, {1}, {});
  out.push_back({"oracle diag(1, 3) after H", {}, oracle, 0.1});
  // H on qubit 1, then qubit 0 flipped where it is 1 and kept there by P1:
  // qubit 0 is X RY(acos 0.6) |0>, of weight 1/2.
  QProg projected;
  projected << QGate(Korvo3::H, {1}, {}) << QGate(Korvo3::RY, {0}, {theta}) << QGate(Korvo3::CNOT, {1, 0}, {})
            << QGate(Korvo3::P1, {1}, {});
  out.push_back({"projector P1 after an entangling CNOT", {}, projected, 0.2});
  QProg idle;
  idle << QGate(Korvo3::I, {1}, {});
  out.push_back({"initial state (3, 4) on qubit 0", {3, 4, 0, 0}, idle, 9.0 / 25.0});
  return out;
}

// The share of shots whose bit 0 read 0, as a count.
size_t zeros_of(const Korvo3::QResult& result) { return count_of(result, "0"); }

template <class Machine>
const Korvo3::QResult& run(Machine& machine, const Row& row, const QProg& prog, size_t shots) {
  if (!row.initial.empty()) machine.init_state(row.initial);
  machine.run(prog, shots, NoiseModel());
  return machine.m_result;
}

// The program's measurement of qubit 0, then an X on it: the gate after the
// measurement makes every shot collapse the state.
QProg collapsing(const QProg& body) {
  QProg prog;
  prog << body << QMeasure(Qubit(0), CBit(0)) << QGate(Korvo3::X, {0}, {});
  return prog;
}

QProg measured(const QProg& body) {
  QProg prog;
  prog << body << QMeasure(Qubit(0), CBit(0));
  return prog;
}

TEST_F(EmulatedDevices, RunsReadTheNormalisedOutcomes) {
  uint64_t seed = 300;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    for (const QProg& prog : {collapsing(row.body), measured(row.body)}) {
      noisy_test::seed_engines(++seed);
      GPUQVM gpu;
      const size_t gpu_zeros = zeros_of(run(gpu, row, prog, kShots));
      EXPECT_TRUE(within_binomial(gpu_zeros, kShots, row.p0)) << "GPU P(0) " << double(gpu_zeros) / kShots
                                                              << ", reference " << row.p0;
      noisy_test::seed_engines(++seed);
      CPUQVM<double> cpu;
      const size_t cpu_zeros = zeros_of(run(cpu, row, prog, kShots));
      EXPECT_TRUE(within_binomial(cpu_zeros, kShots, row.p0)) << "CPU P(0) " << double(cpu_zeros) / kShots
                                                              << ", reference " << row.p0;
    }
  }
}

TEST_F(EmulatedDevices, ProbabilityTablesAreNormalised) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    GPUQVM gpu;
    const Korvo3::QResult& result = run(gpu, row, row.body, 1);
    const std::vector<double> list = result.get_state_prob_list({0});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NEAR(list[0], row.p0, 1e-12);
    EXPECT_NEAR(list[1], 1.0 - row.p0, 1e-12);
    const std::vector<double> all = result.get_state_prob_list({});
    EXPECT_NEAR(all[0] + all[2], row.p0, 1e-12);
    EXPECT_NEAR(all[1] + all[3], 1.0 - row.p0, 1e-12);
  }
}

// A model whose one error sits on a gate the programs do not hold: the value
// is sampled, shot by shot on the GPU machine.
NoiseModel elsewhere() {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(Korvo3::pauli_x_error(0.3), Korvo3::CZ);
  return model;
}

double value_on(const QProg& prog, size_t shots, const NoiseModel& model, const char* backend) {
  const PauliOperator z0({"Z0"}, {1.0});
  testing::internal::CaptureStderr();  // the warning of a program without measurements
  const double value = Korvo3::expval_pauli_operator(prog, z0, shots, model, 1, backend);
  testing::internal::GetCapturedStderr();
  return value;
}

// <Z0> = 2 P(0) - 1, read back as a count of zeros for the binomial bound.
size_t zeros_of_value(double value) { return size_t(std::llround((1.0 + value) / 2.0 * double(kShots))); }

TEST_F(EmulatedDevices, ExpectationValuesReadTheNormalisedState) {
  const NoiseModel model = elsewhere();
  uint64_t seed = 500;
  for (const Row& row : rows()) {
    if (!row.initial.empty()) continue;  // an expectation value starts from |0...0>
    SCOPED_TRACE(row.name);
    const double reference = 2.0 * row.p0 - 1.0;
    for (const char* backend : {"GPU", "CPU"}) {
      SCOPED_TRACE(backend);
      noisy_test::seed_engines(++seed);
      const double sampled = value_on(row.body, kShots, model, backend);
      EXPECT_TRUE(within_binomial(zeros_of_value(sampled), kShots, row.p0))
          << "sampled " << sampled << ", reference " << reference;
      EXPECT_NEAR(value_on(row.body, 1, NoiseModel(), backend), reference, 1e-12);
    }
  }
}

}  // namespace
