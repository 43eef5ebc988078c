// Read-out errors without gate errors: the machines draw every shot's report
// from the final state at once, and noisy expectation values take their
// counts as binomial draws. Counts are held to a density-matrix reference
// with each measured bit read through its own matrix, at ordinary shot
// counts and at counts that could never run shot by shot.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "NoisyRunSupport.h"
#include "Operators/ExpectationValue.h"
#include "core/gpu/GpuTestSupport.h"

using namespace noisy_test;

namespace {

const ReadOut kIdeal = {{1, 0}, {0, 1}};
const ReadOut kWorked = {{0.9, 0.1}, {0.2, 0.8}};
const ReadOut kAsymmetric = {{0.6, 0.4}, {0.02, 0.98}};
const ReadOut kEvery = {{0.85, 0.15}, {0.3, 0.7}};
const ReadOut kOwn = {{0.97, 0.03}, {0.12, 0.88}};

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

QMeasure measure_read_through(size_t q, size_t c, const ReadOut& matrix) {
  QMeasure m{Qubit(q), CBit(c)};
  m.set_read_out_error(matrix);
  return m;
}

std::vector<QGate> three_qubit_gates() {
  return {QGate(RY, {0}, {0.7}), QGate(H, {1}, {}), QGate(CNOT, {1, 2}, {}), QGate(RX, {2}, {1.9})};
}

std::vector<QMeasure> three_measures() { return {measure(0, 0), measure(1, 1), measure(2, 2)}; }

NoiseModel several_read_outs() {
  NoiseModel m;
  m.add_all_qubit_read_out_error(kEvery);
  m.add_read_out_error(kOwn, 1);
  return m;
}

struct ReadOutCase {
  const char* name;
  size_t qubits;
  std::vector<QGate> gates;
  std::vector<QMeasure> measures;
  std::function<NoiseModel()> model;
  // Per classical bit 0, 1, ...: the qubit it holds at the end and its matrix.
  std::vector<size_t> read_qubits;
  std::vector<ReadOut> read_outs;
  bool at_once;
};

std::vector<ReadOutCase> read_out_cases() {
  return {
      {"read-out alone, the worked value's circuit", 1, {QGate(RY, {0}, {0.3})}, {measure(0, 0)},
       [] { NoiseModel m; m.add_read_out_error(kWorked, 0); return m; }, {0}, {kWorked}, true},
      {"read-out on several qubits, one for all and one of a qubit's own", 3, three_qubit_gates(), three_measures(),
       [] { return several_read_outs(); }, {0, 1, 2}, {kEvery, kOwn, kEvery}, true},
      {"asymmetric, reports drift toward 1", 2, {QGate(H, {0}, {}), QGate(X, {1}, {})},
       {measure(0, 0), measure(1, 1)}, [] { NoiseModel m; m.add_all_qubit_read_out_error(kAsymmetric); return m; },
       {0, 1}, {kAsymmetric, kAsymmetric}, true},
      {"a bit written twice, a qubit read twice", 2, {QGate(RY, {0}, {1.2}), QGate(RY, {1}, {2.4})},
       {measure(0, 0), measure(1, 0), measure(0, 1)},
       [] {
         NoiseModel m;
         m.add_read_out_error(kAsymmetric, 0);
         m.add_read_out_error(kWorked, 1);
         return m;
       },
       {1, 0}, {kWorked, kAsymmetric}, true},
      {"a measurement's own matrix, without a model", 2, {QGate(RY, {0}, {0.9}), QGate(H, {1}, {})},
       {measure_read_through(0, 0, kAsymmetric), measure(1, 1)}, [] { return NoiseModel(); }, {0, 1},
       {kAsymmetric, kIdeal}, true},
      {"a measurement's own matrix beside the model's of another qubit", 2, {QGate(RY, {0}, {0.9}), QGate(H, {1}, {})},
       {measure_read_through(0, 0, kWorked), measure(1, 1)},
       [] { NoiseModel m; m.add_read_out_error(kAsymmetric, 1); return m; }, {0, 1}, {kWorked, kAsymmetric}, true},
      {"the model's matrix in place of the measurement's own", 1, {QGate(RY, {0}, {0.9})},
       {measure_read_through(0, 0, kWorked)}, [] { NoiseModel m; m.add_read_out_error(kAsymmetric, 0); return m; },
       {0}, {kAsymmetric}, true},
      // A gate error that never acts: the run is shot by shot, the counts the same.
      {"read-out with a gate error the program does not meet", 3, three_qubit_gates(), three_measures(),
       [] {
         NoiseModel m = several_read_outs();
         m.add_all_qubit_rozudav_error(depolarizing_error(0.2), SWAP);
         return m;
       },
       {0, 1, 2}, {kEvery, kOwn, kEvery}, false},
  };
}

QProg program_of(const ReadOutCase& c) {
  QProg p;
  for (const QGate& g : c.gates) p << g;
  for (const QMeasure& m : c.measures) p << m;
  return p;
}

std::vector<double> exact_of(const ReadOutCase& c) {
  Density d(c.qubits);
  for (const QGate& g : c.gates) apply_gate(d, g);
  return d.distribution(c.read_qubits, c.read_outs);
}

// The state's probability that a read-out-only run reports 0 for RY(theta)|0>.
double worked_zero(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return 0.9 * c * c + 0.2 * s * s;
}

const size_t kHugeShots[] = {size_t{1} << 53, size_t{1} << 62, SIZE_MAX};

// The count of reports "0" within six binomial standard deviations of p.
::testing::AssertionResult zero_count_fits(const QResult& result, size_t shots, double p) {
  const auto found = result.m_counts.find("0");
  const double count = found == result.m_counts.end() ? 0.0 : double(found->second);
  const double deviation = std::sqrt(double(shots) * p * (1 - p));
  if (result.m_shots != shots) return ::testing::AssertionFailure() << result.m_shots << " shots counted";
  if (std::abs(count - double(shots) * p) <= 6 * deviation) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " zeros, expected " << double(shots) * p << " +- " << deviation;
}

class ReadOutAtOnce : public gpu_test::EmulatedDevices {};

template <class Machine>
void expect_every_case(uint64_t seed) {
  const size_t shots = 20000;
  for (const ReadOutCase& c : read_out_cases()) {
    SCOPED_TRACE(c.name);
    seed_engines(++seed);
    Machine machine;
    machine.run(program_of(c), shots, c.model());
    EXPECT_TRUE(matches(machine.result(), exact_of(c), shots));
    EXPECT_EQ(machine.is_optimize_measure(), c.at_once);
  }
}

}  // namespace

TEST_F(ReadOutAtOnce, EveryMachineFollowsTheReference) {
  {
    SCOPED_TRACE("CPU, double");
    expect_every_case<CPUQVM<double>>(100);
  }
  {
    SCOPED_TRACE("CPU, single");
    expect_every_case<CPUQVM<float>>(200);
  }
  {
    SCOPED_TRACE("GPU");
    expect_every_case<GPUQVM>(300);
  }
}

TEST_F(ReadOutAtOnce, SeededRunsRepeat) {
  for (const ReadOutCase& c : read_out_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::unordered_map<std::string, size_t>> counts;
    for (int repeat = 0; repeat < 2; ++repeat) {
      seed_engines(41);
      CPUQVM<double> machine;
      machine.run(program_of(c), 5000, c.model());
      counts.push_back(machine.result().m_counts);
    }
    EXPECT_EQ(counts[0], counts[1]);
  }
}

TEST_F(ReadOutAtOnce, HugeShotCountsOnEveryMachine) {
  // One draw per outcome: 2^62 shots, shot by shot, would take millennia.
  const ReadOutCase c = read_out_cases().front();
  const double p = worked_zero(0.3);
  uint64_t seed = 500;
  for (size_t shots : kHugeShots) {
    SCOPED_TRACE(shots);
    seed_engines(++seed);
    CPUQVM<double> cpu;
    cpu.run(program_of(c), shots, c.model());
    EXPECT_TRUE(zero_count_fits(cpu.result(), shots, p));
    seed_engines(++seed);
    GPUQVM gpu;
    gpu.run(program_of(c), shots, c.model());
    EXPECT_TRUE(zero_count_fits(gpu.result(), shots, p));
  }
}

TEST_F(ReadOutAtOnce, NoisyValuesAtHugeShotCounts) {
  // <Z> read through P(0|0) = 0.9, P(0|1) = 0.2 after RY(0.3): each term's
  // count is one binomial draw on the CPU and on the GPU.
  const ReadOutCase c = read_out_cases().front();
  const double exact = 2 * (0.9 * std::pow(std::cos(0.15), 2) + 0.2 * std::pow(std::sin(0.15), 2)) - 1;
  ASSERT_NEAR(exact, 2 * worked_zero(0.3) - 1, 1e-15);
  const PauliOperator z(std::vector<std::string>{"Z0"}, std::vector<std::complex<double>>{1.0});
  uint64_t seed = 700;
  for (size_t shots : kHugeShots)
    for (const char* backend : {"CPU", "GPU"}) {
      SCOPED_TRACE(std::to_string(shots) + " " + backend);
      seed_engines(++seed);
      const double value = expval_pauli_operator(program_of(c), z, shots, c.model(), 1, backend);
      const double deviation = 2 * std::sqrt(worked_zero(0.3) * (1 - worked_zero(0.3)) / double(shots));
      EXPECT_NEAR(value, exact, 6 * deviation + 1e-14);
    }
}

TEST_F(ReadOutAtOnce, AMatrixTheReadOutRefusesIsRefusedAsBefore) {
  // Set behind the model's checks: the run reads it shot by shot, as ever,
  // and refuses it there.
  const ReadOutCase c = read_out_cases().front();
  NoiseModel model;
  model.m_read_out_errors[0] = {{-0.5, 1.5}, {0.0, 1.0}};
  CPUQVM<double> cpu;
  EXPECT_NE(error_text([&] { cpu.run(program_of(c), 10, model); }).find("read-out matrix row 0 holds a weight -0.5"),
            std::string::npos);
  QProg own;
  own << QGate(H, {0}, {}) << measure_read_through(0, 0, {{1.0, 0.0}});
  EXPECT_NE(error_text([&] { cpu.run(own, 10, NoiseModel()); }).find("a read-out matrix needs a row per outcome"),
            std::string::npos);
}
