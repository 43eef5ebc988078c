/*
 * Checks the random circuits that a Pauli error draws: which gates appear, on which qubits and how
 * often. Each drawn circuit is reduced by letters to a string such as "XI", histogram counts these
 * strings over many draws, and binomial_near compares a count with its expected probability. The
 * draws come from one shared engine, so the statistical tests reseed it first to make their counts
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "ChannelMath.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/internal/RozudavError.h"
#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavCircuit/QCircuit.h"

using namespace Korvo3;
using channel::throws_with;

namespace {

// The drawn circuit as one letter per listed qubit ('I' where no gate acts).
std::string letters(const QCircuit& circuit, const std::vector<size_t>& qubits) {
  std::string out(qubits.size(), 'I');
  for (const QGate& gate : circuit.gate_operations()) {
    EXPECT_TRUE(gate.control_qubits().empty());
    EXPECT_TRUE(gate.parameters().empty());
    EXPECT_FALSE(gate.is_dagger());
    const auto targets = gate.target_qubits();
    EXPECT_EQ(targets.size(), 1u);
    // The letter goes to the qubit's place in the list, not to its number: for qubits {4, 2}, a
    // gate on 4 sets the first letter.
    size_t position = 0;
    while (position < qubits.size() && qubits[position] != targets[0]) ++position;
    EXPECT_LT(position, qubits.size()) << "a gate off the listed qubits";
    // EXPECT_LT does not stop the function, so this skip keeps the write below inside the string.
    if (position == qubits.size()) continue;
    EXPECT_EQ(out[position], 'I') << "two gates on one qubit";
    out[position] = gate_type_name(gate.gate_type())[0];
  }
  return out;
}

// Strings that were never drawn have no key here, which is why callers test count() before at()
// and can use size() as the number of distinct outcomes.
std::map<std::string, int> histogram(const RozudavError& error, const std::vector<size_t>& qubits, int draws) {
  std::map<std::string, int> counts;
  for (int i = 0; i < draws; ++i) ++counts[letters(error.error_circuit(qubits), qubits)];
  return counts;
}

// |observed - n p| within five standard deviations of the binomial count.
::testing::AssertionResult binomial_near(int observed, int n, double p) {
  const double sigma = std::sqrt(n * p * (1 - p));
  // For n = 4000 and p = 0.5, sigma is about 31.6, so counts within about 158 of 2000 pass. The
  // small extra term absorbs rounding when p is 0 or 1 and sigma vanishes.
  if (std::abs(observed - n * p) <= 5 * sigma + 1e-9) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << observed << " of " << n << " for p = " << p;
}

}  // namespace

TEST(ErrorCircuit, OneEntryAlwaysGivesItsGates) {
  internal::reseed_error_circuit_engine(1);
  // The lone weight of 0.1 is not a probability of acting: it is the whole total, so X is drawn
  // every time.
  const RozudavError error(PauliMap{{"X", 0.1}});
  for (int i = 0; i < 50; ++i) EXPECT_EQ(letters(error.error_circuit({3}), {3}), "X");
  const RozudavError pair(PauliMap{{"XZ", 1.0}});
  EXPECT_EQ(letters(pair.error_circuit({4, 2}), {4, 2}), "XZ");
  const RozudavError identity(PauliMap{{"II", 0.5}});
  // Identity letters add no gate, so "II" gives an empty circuit.
  EXPECT_TRUE(identity.error_circuit({0, 1}).gate_operations().empty());
}

TEST(ErrorCircuit, WeightsAreNormalised) {
  internal::reseed_error_circuit_engine(2);
  const int n = 4000;
  const auto counts = histogram(RozudavError(PauliMap{{"X", 0.3}, {"I", 0.3}}), {0}, n);
  // Weights 0.3 and 0.3 normalise to one half each, so about 2000 of the 4000 draws should be X.
  EXPECT_TRUE(binomial_near(counts.count("X") ? counts.at("X") : 0, n, 0.5));
  const auto y = histogram(pauli_y_error(0.2), {7}, n);
  EXPECT_TRUE(binomial_near(y.count("Y") ? y.at("Y") : 0, n, 0.2));
  EXPECT_EQ(y.size(), 2u);
}

TEST(ErrorCircuit, ZeroWeightsAreNeverDrawn) {
  internal::reseed_error_circuit_engine(3);
  const auto counts = histogram(pauli_x_error(0.0), {1}, 2000);
  EXPECT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.count("I"), 1u);
  const auto always = histogram(pauli_z_error(1.0), {1}, 2000);
  EXPECT_EQ(always.size(), 1u);
  EXPECT_EQ(always.count("Z"), 1u);
}

TEST(ErrorCircuit, OneQubitErrorOnTwoQubitsDrawsForEach) {
  internal::reseed_error_circuit_engine(4);
  const double p = 0.3;
  const int n = 20000;
  const auto counts = histogram(pauli_x_error(p), {5, 2}, n);
  // The two qubits draw independently, so the probabilities multiply: 0.09 for "XX", 0.21 for "XI"
  // and for "IX", 0.49 for "II".
  const std::map<std::string, double> expected = {{"XX", p * p}, {"XI", p * (1 - p)}, {"IX", (1 - p) * p},
                                                  {"II", (1 - p) * (1 - p)}};
  for (const auto& [key, probability] : expected)
    EXPECT_TRUE(binomial_near(counts.count(key) ? counts.at(key) : 0, n, probability)) << key;
  EXPECT_EQ(counts.size(), 4u);
  // "XI": the X gate sits on the first listed qubit.
  const RozudavError pair = RozudavError(PauliMap{{"X", 1.0}}).tensor(RozudavError(PauliMap{{"I", 1.0}}));
  const auto gates = pair.error_circuit({5, 2}).gate_operations();
  // ASSERT rather than EXPECT, since gates[0] is read next.
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].target_qubits(), std::vector<size_t>{5});
}

TEST(ErrorCircuit, DepolarizingDrawsEachPauliAQuarterOfP) {
  internal::reseed_error_circuit_engine(5);
  const int n = 20000;
  const auto counts = histogram(depolarizing_error(0.4), {0}, n);
  // With p = 0.4 each of X, Y and Z gets 0.4 / 4 = 0.1, which leaves 1 - 0.3 = 0.7 for the
  // identity.
  for (const char* key : {"X", "Y", "Z"}) EXPECT_TRUE(binomial_near(counts.count(key) ? counts.at(key) : 0, n, 0.1)) << key;
  EXPECT_TRUE(binomial_near(counts.count("I") ? counts.at("I") : 0, n, 0.7));
}

TEST(ErrorCircuit, ReseedingRepeatsTheDraws) {
  const RozudavError error = depolarizing_error(1.0);
  std::string first, second;
  internal::reseed_error_circuit_engine(42);
  for (int i = 0; i < 64; ++i) first += letters(error.error_circuit({0}), {0});
  internal::reseed_error_circuit_engine(42);
  for (int i = 0; i < 64; ++i) second += letters(error.error_circuit({0}), {0});
  EXPECT_EQ(first, second);
  // An engine stuck on one letter would also repeat itself, so the sequence must hold at least two
  // different letters.
  EXPECT_NE(first.find_first_not_of(first[0]), std::string::npos) << "all draws alike";
}

TEST(ErrorCircuit, Refusals) {
  const RozudavError one = pauli_x_error(0.2);
  const RozudavError two(PauliMap{{"XY", 0.5}, {"II", 0.5}});
  EXPECT_TRUE(throws_with([&] { two.error_circuit({1}); }, "single gate quantum error qubits != 1."));
  // A one-qubit error accepts one or two qubits, as the tests above show, so its refusals are
  // tried with none and with three.
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, {0, 1, 2}}) {
    EXPECT_TRUE(throws_with([&] { one.error_circuit(qubits); }, "single gate quantum error qubits != 1."));
    EXPECT_TRUE(throws_with([&] { two.error_circuit(qubits); }, "single gate quantum error qubits != 1."));
  }
  EXPECT_NO_THROW(two.error_circuit({1, 0}));
  // The qubit count is right here; amplitude damping is refused because it is not a mixture of
  // Pauli operators to draw from.
  EXPECT_TRUE(throws_with([] { amplitude_damping_error(0.1).error_circuit({0}); }, "rozudav error ops is empty."));
}
