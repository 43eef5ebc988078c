// A user's program whose own globals are library objects. This file is linked
// before the library, so its static objects are built before the library's
// own (the linker orders the initialisers as it meets the files): the
// library must build what these constructors touch at its first use.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "Korvo3.h"

using namespace Korvo3;

namespace {

QCircuit bell_circuit() {
  QCircuit bell;
  bell << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {});
  return bell;
}

QProg measured(QCircuit circuit) {
  QProg program(circuit);
  program << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  return program;
}

std::map<std::string, double> probabilities(const QProg& program, const NoiseModel& noise) {
  CPUQVM<double> machine;
  machine.run(program, 2000, noise);
  return machine.result().get_prob_dict({});
}

NoiseModel noisy_h() {
  NoiseModel noise;
  noise.add_rozudav_error(depolarizing_error(0.01), H, {0});
  noise.add_rozudav_error(pauli_x_error(1.0), X, {1});
  return noise;
}

Eigen::MatrixXcd swap_matrix() {
  Eigen::MatrixXcd swap = Eigen::MatrixXcd::Zero(4, 4);
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1.0;
  return swap;
}

QCircuit g_empty_circuit;
QProg g_empty_program;
QCircuit g_bell = bell_circuit();
QProg g_measured_bell = measured(bell_circuit());
NoiseModel g_noise = noisy_h();
const Hamiltonian g_hamiltonian(PauliOperator({{"Z0 Z1", 1.0}, {"X1", 0.5}}));
const std::string g_picture = [] {
  std::ostringstream picture;
  picture << bell_circuit();
  return picture.str();
}();
const QCircuit g_swap = decompose(swap_matrix(), {0, 1}, {"U3", "CNOT"});
const std::map<std::string, double> g_noisy_bell = probabilities(measured(bell_circuit()), noisy_h());

}  // namespace

TEST(GlobalObjects, CircuitsAndProgramsHaveDistinctNames) {
  const QCircuit later;
  EXPECT_NE(g_empty_circuit.m_name, g_bell.m_name);
  EXPECT_NE(g_bell.m_name, later.m_name);
  EXPECT_NE(g_empty_program.m_name, g_measured_bell.m_name);
  EXPECT_EQ(g_bell.gate_operations().size(), 2u);
}

TEST(GlobalObjects, DrawingAndNamesWereWholeBeforeMain) {
  EXPECT_NE(g_picture.find("┤H├"), std::string::npos) << g_picture;
  EXPECT_NE(g_picture.find("CNOT"), std::string::npos) << g_picture;
  EXPECT_EQ(gate_type_name(CNOT), "CNOT");
  EXPECT_EQ(gate_name_types.at("RPhi"), RPHI);
  EXPECT_EQ(KorvoOptions::cout_options.at("precision"), 8);
}

TEST(GlobalObjects, NoiseModelAndRunsBeforeMainMatchRunsInMain) {
  // The sure X flip on qubit 1 never fires (the circuit has no X gate): the Bell pair's two outcomes only.
  double total = 0.0;
  for (const auto& [outcome, probability] : g_noisy_bell) {
    EXPECT_TRUE(outcome == "00" || outcome == "11") << outcome;
    total += probability;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  QProg flipped;
  flipped << create_gate("X", {1}, {}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  EXPECT_EQ(probabilities(flipped, g_noise).size(), 1u);  // X then a sure flip back: one outcome
  EXPECT_EQ(probabilities(flipped, g_noise), probabilities(measured(QCircuit()), NoiseModel()));
}

TEST(GlobalObjects, DecompositionAndOperatorBuiltBeforeMainWork) {
  QCircuit one;
  one << create_gate("X", {0}, {});
  QCircuit swapped = one;
  swapped << g_swap;
  const auto before = probabilities(measured(one), NoiseModel());
  const auto after = probabilities(measured(swapped), NoiseModel());
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  const std::string moved(before.begin()->first.rbegin(), before.begin()->first.rend());
  EXPECT_EQ(after.begin()->first, moved);
  EXPECT_NE(moved, before.begin()->first);
  const std::string terms = g_hamiltonian.to_string_without_I(false);
  EXPECT_NE(terms.find("X1"), std::string::npos) << terms;
  EXPECT_NE(terms.find("Z1"), std::string::npos) << terms;
}
