// Many shots cost memory by outcomes, not by shots; long circuits layer and
// fuse in time linear in their gates.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "Core/RozudavCircuit/OperationHandler.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"

using namespace Korvo3;
using Qubits = std::vector<size_t>;

namespace {

QProg measured_bell() {
  QProg program;
  program << QGate(H, Qubits{0}, {}) << QGate(CNOT, Qubits{0, 1}, {}) << QMeasure(Qubit(0), CBit(0))
          << QMeasure(Qubit(1), CBit(1));
  return program;
}

// Random one- and two-qubit gates on `qubits` qubits.
QCircuit long_circuit(size_t gates, size_t qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<size_t> pick(0, qubits - 1);
  std::uniform_real_distribution<double> angle(-3, 3);
  QCircuit circuit;
  for (size_t i = 0; i < gates; ++i) {
    const size_t a = pick(engine);
    size_t b = pick(engine);
    if (i % 3 == 0 && b != a)
      circuit << QGate(CNOT, Qubits{a, b}, {});
    else
      circuit << QGate(RY, Qubits{a}, {angle(engine)});
  }
  return circuit;
}

// The greedy layering by repeated passes, kept here as the reference.
std::vector<std::vector<size_t>> layers_by_passes(const std::vector<std::vector<size_t>>& ops) {
  std::vector<bool> placed(ops.size(), false);
  for (size_t i = 0; i < ops.size(); ++i) placed[i] = ops[i].empty();
  std::vector<std::vector<size_t>> layers;
  while (true) {
    std::vector<size_t> layer;
    std::vector<size_t> touched;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (placed[i]) continue;
      bool blocked = false;
      for (size_t q : ops[i])
        for (size_t t : touched) blocked = blocked || q == t;
      if (!blocked) layer.push_back(i);
      touched.insert(touched.end(), ops[i].begin(), ops[i].end());
    }
    if (layer.empty()) break;
    for (size_t i : layer) placed[i] = true;
    layers.push_back(layer);
  }
  return layers;
}

}  // namespace

TEST(Shots, ManyShotsOfABellPairAreAllCountedWithTheRightShares) {
  internal::reseed_random_generator(3);
  CPUQVM<double> machine;
  const size_t shots = 100000000;  // far more than could be held one entry per shot in a test
  machine.run(measured_bell(), shots, NoiseModel());
  const QResult result = machine.result();
  EXPECT_EQ(result.m_shots, shots);
  EXPECT_EQ(result.m_counts.size(), 2u);
  const double zeros = static_cast<double>(result.m_counts.at("00"));
  const double ones = static_cast<double>(result.m_counts.at("11"));
  EXPECT_EQ(zeros + ones, static_cast<double>(shots));
  const double expected = shots / 2.0;
  const double chi_square = (zeros - expected) * (zeros - expected) / expected +
                            (ones - expected) * (ones - expected) / expected;
  EXPECT_LT(chi_square, 15.0);  // one degree of freedom: p < 1e-4
}

TEST(Shots, OutcomesFollowAnUnevenDistribution) {
  internal::reseed_random_generator(4);
  QProg program;
  program << QGate(RY, Qubits{0}, {1.0}) << QGate(RY, Qubits{1}, {2.0}) << QMeasure(Qubit(0), CBit(0))
          << QMeasure(Qubit(1), CBit(1));
  CPUQVM<double> machine;
  const size_t shots = 200000;
  machine.run(program, shots, NoiseModel());
  const QResult result = machine.result();
  const double p0 = std::pow(std::sin(0.5), 2), p1 = std::pow(std::sin(1.0), 2);
  const std::map<std::string, double> expected = {
      {"00", (1 - p0) * (1 - p1)}, {"01", p0 * (1 - p1)}, {"10", (1 - p0) * p1}, {"11", p0 * p1}};
  double chi_square = 0;
  size_t total = 0;
  for (const auto& [key, p] : expected) {
    const auto found = result.m_counts.find(key);
    const double observed = found == result.m_counts.end() ? 0.0 : static_cast<double>(found->second);
    total += static_cast<size_t>(observed);
    chi_square += (observed - p * shots) * (observed - p * shots) / (p * shots);
  }
  EXPECT_EQ(total, shots);
  EXPECT_LT(chi_square, 21.1);  // three degrees of freedom: p < 1e-4
}

// Every count a size_t holds: the outcomes' counts are drawn per outcome,
// so 2^64 - 1 shots take the time of a few, every shot is counted, and the
// counts keep their multinomial's spread about the probabilities of the
// final state (the standard library's binomial draw, past 2^53, drifted by
// tens of its deviations and near 2^62 did not return). Single precision's
// probabilities are those of its rounded amplitudes, which 2^64 shots tell
// from the exact ones: the counts are held to the state's own.
template <class Machine>
void expect_huge_shot_counts(uint64_t seed) {
  QProg program;
  program << QGate(RY, Qubits{0}, {1.0}) << QGate(RY, Qubits{1}, {2.0}) << QMeasure(Qubit(0), CBit(0))
          << QMeasure(Qubit(1), CBit(1));
  const std::string keys[] = {"00", "01", "10", "11"};  // qubit 0 rightmost
  for (size_t shots : {size_t{1} << 53, size_t{1} << 62, size_t{1} << 63, SIZE_MAX}) {
    SCOPED_TRACE(shots);
    internal::reseed_random_generator(seed++);
    Machine machine;
    machine.run(program, shots, NoiseModel());
    const QResult result = machine.result();
    EXPECT_EQ(result.m_shots, shots);
    const std::vector<double> probabilities = result.get_state_prob_list({0, 1});
    ASSERT_EQ(probabilities.size(), 4u);
    double chi_square = 0;
    size_t total = 0;
    for (size_t j = 0; j < 4; ++j) {
      const auto found = result.m_counts.find(keys[j]);
      const size_t count = found == result.m_counts.end() ? 0 : found->second;
      total += count;
      const double p = probabilities[j];
      const double mean = p * double(shots);
      chi_square += (double(count) - mean) * (double(count) - mean) / (mean * (1 - p));
    }
    EXPECT_EQ(total, shots);
    EXPECT_LT(chi_square, 30.0);  // a sum of four squared standard scores of three degrees: p < 1e-5
  }
}

TEST(Shots, HugeShotCountsAreAllCountedWithTheRightSpread) {
  expect_huge_shot_counts<CPUQVM<double>>(10);
  expect_huge_shot_counts<CPUQVM<float>>(20);
}

TEST(LongCircuits, LayeringMatchesTheGreedyPasses) {
  std::mt19937_64 engine(8);
  std::uniform_int_distribution<size_t> pick(0, 5);
  std::vector<std::vector<size_t>> ops;
  for (size_t i = 0; i < 400; ++i) {
    std::vector<size_t> qubits;
    const size_t count = i % 7 == 0 ? 0 : 1 + i % 3;
    for (size_t k = 0; k < count; ++k) qubits.push_back(pick(engine));
    ops.push_back(qubits);
  }
  EXPECT_EQ(Utils::seperate_into_different_layers(ops), layers_by_passes(ops));
}

TEST(LongCircuits, HundredThousandGatesLayerAndFuseQuickly) {
  QCircuit circuit = long_circuit(100000, 12, 9);
  const auto layers = circuit.layers_of_gate();
  size_t placed = 0;
  for (const auto& layer : layers) placed += layer.size();
  EXPECT_EQ(placed, 100000u);
  EXPECT_EQ(layers.size(), circuit.depth());

  QCircuit fused(circuit);
  fused.fusion();
  EXPECT_LT(fused.gate_operations().size(), 100000u);
}

TEST(LongCircuits, FusionKeepsTheOperatorOfALongCircuitOnFewQubits) {
  const QCircuit circuit = long_circuit(3000, 4, 10);
  QCircuit fused(circuit);
  fused.fusion();
  CPUQVM<double> a, b;
  QProg four(4);
  a.run(four, 1, NoiseModel());
  b.run(four, 1, NoiseModel());
  const auto expected = a.evolve(circuit);
  const auto got = b.evolve(fused);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_LT(std::abs(expected[i] - got[i]), 1e-9);
}
