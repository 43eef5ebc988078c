// Built from the umbrella header alone, with no test support: the documented
// examples and a user's usual calls must compile and run on the public
// names, without any header from an internal/ folder.
#include <gtest/gtest.h>

#include <cmath>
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

// Each qubit is measured into the bit of its own number, giving two-character outcomes.
QProg measured_bell() {
  QProg program(bell_circuit());
  program << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  return program;
}

}  // namespace

// With noise the outcomes depend on sampling, so only their length and the total probability are
// checked.
TEST(PublicSurface, ReadmeNoisyBellRuns) {
  NoiseModel noise;
  noise.add_rozudav_error(depolarizing_error(0.01), H, {0});
  noise.add_read_out_error({{0.97, 0.03}, {0.05, 0.95}}, 1);

  CPUQVM<double> machine;
  machine.run(measured_bell(), 1000, noise);
  double total = 0.0;
  for (const auto& [outcome, probability] : machine.result().get_prob_dict({})) {
    EXPECT_EQ(outcome.size(), 2u);
    total += probability;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);

  // The same machine runs again, so noisy outcomes such as 01 must not linger in its result.
  machine.run(measured_bell(), 1000, NoiseModel());
  for (const auto& [outcome, probability] : machine.result().get_prob_dict({}))
    EXPECT_TRUE(outcome == "00" || outcome == "11") << outcome;
}

TEST(PublicSurface, ReadmeDrawingNamesTheGates) {
  std::ostringstream picture;
  picture << bell_circuit();
  EXPECT_NE(picture.str().find("┤H├"), std::string::npos) << picture.str();
  EXPECT_NE(picture.str().find("CNOT"), std::string::npos) << picture.str();
}

TEST(PublicSurface, ReadmeGradientsMatchCentralDifferences) {
  namespace VG = Korvo3::VariationalGates;
  VariationalRozudavCircuit ansatz;
  ansatz.set_Param({2});
  // Parameter 1 enters as 2x + 0.5, here -0.9, so its gradient must carry the chain rule's factor
  // of 2.
  ansatz << VG::RY(0, ansatz.Param({0})) << create_gate("CNOT", {0, 1}, {})
         << VG::RX(1, ansatz.Param({1}) * 2.0 + 0.5);
  const Hamiltonian h(PauliOperator({{"Z0 Z1", 1.0}, {"X1", 0.5}}));

  const double values[2] = {0.3, -0.7};
  const auto result = ansatz.get_gradients_and_expectation(values, 2, h, ADJOINT_DIFF);
  const double step = 1e-5;
  for (size_t i = 0; i < 2; ++i) {
    // Fresh copies in each pass, so only parameter i is moved.
    double up[2] = {values[0], values[1]}, down[2] = {values[0], values[1]};
    up[i] += step;
    down[i] -= step;
    // The slope comes from the same call's expectation values, so this alone shows just that
    // gradient and expectation agree; the concrete circuit below checks the expectation
    // separately.
    const double slope = (ansatz.get_gradients_and_expectation(up, 2, h, ADJOINT_DIFF).expectation_val() -
                          ansatz.get_gradients_and_expectation(down, 2, h, ADJOINT_DIFF).expectation_val()) /
                         (2 * step);
    EXPECT_NEAR(result.gradients()[i], slope, 1e-7) << "parameter " << i;
  }
  // The same point evaluated as a concrete circuit gives the same expectation.
  AmbrelResultOld circuits = ansatz.apply_params(values, 2, {2});
  // Two values with dimension 2 make one parameter set, hence one circuit; stop here before index
  // 0 is read.
  ASSERT_EQ(circuits.circuits().size(), 1u);
  EXPECT_NEAR(circuits.expval_hamiltonian(h, 1, NoiseModel(), 1, "CPU")[0], result.expectation_val(), 1e-12);
}

TEST(PublicSurface, ProgramTextReadsBackAndRefusesNonsense) {
  // Comparing text with text shows that reading loses nothing the writer prints. The refused
  // program breaks off inside a qubit index.
  const std::string text = measured_bell().elvanir();
  EXPECT_EQ(QProg(text, false).elvanir(), text);
  EXPECT_THROW(QProg("QINIT 2\nCREG 2\nH q[\n", false), CompilerParser::CompilerError);
}
