// States whose norm is not 1 (a non-unitary oracle, a projector, an
// unnormalised initial state) are sampled, collapsed and read with their
// normalised distribution.

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"
#include "Operators/PauliOperator.h"
#include "reference/DenseReference.h"

using namespace Korvo3;
using Qubits = std::vector<size_t>;

namespace {

// H then diag(1, 3): weights 1/2 and 9/2, normalised 0.1 and 0.9.
QProg scaled_plus() {
  Eigen::Matrix2cd diag = Eigen::Matrix2cd::Zero();
  diag(0, 0) = 1;
  diag(1, 1) = 3;
  QProg program;
  program << QGate(H, Qubits{0}, {}) << QOracle({0}, diag);
  return program;
}

double share(const QResult& result, const std::string& key, size_t shots) {
  const auto found = result.m_counts.find(key);
  return found == result.m_counts.end() ? 0.0 : static_cast<double>(found->second) / static_cast<double>(shots);
}

}  // namespace

TEST(Normalisation, SamplingFollowsTheNormalisedState) {
  internal::reseed_random_generator(5);
  QProg program = scaled_plus();
  program << QMeasure(Qubit(0), CBit(0));
  CPUQVM<double> machine;
  const size_t shots = 20000;
  machine.run(program, shots, NoiseModel());
  EXPECT_NEAR(share(machine.result(), "1", shots), 0.9, 0.01);
}

TEST(Normalisation, CollapsingMeasurementFollowsTheNormalisedState) {
  internal::reseed_random_generator(6);
  QProg program = scaled_plus();
  program << QMeasure(Qubit(0), CBit(0)) << QGate(X, Qubits{0}, {});  // a gate after: shot by shot
  CPUQVM<double> machine;
  const size_t shots = 4000;
  machine.run(program, shots, NoiseModel());
  EXPECT_NEAR(share(machine.result(), "1", shots), 0.9, 0.03);
}

TEST(Normalisation, InitialStateOfNormFive) {
  internal::reseed_random_generator(7);
  CPUQVM<double> machine;
  machine.init_state({{3, 0}, {4, 0}});
  QProg program(1);
  program << QMeasure(Qubit(0), CBit(0));
  const size_t shots = 20000;
  machine.run(program, shots, NoiseModel());
  EXPECT_NEAR(share(machine.result(), "1", shots), 0.64, 0.015);
}

TEST(Normalisation, ProbabilitiesAndExpectationValuesAgainstTheReference) {
  // A controlled non-unitary oracle on a random state.
  Eigen::Matrix2cd m;
  m << 1.5, 0.2, 0.0, 2.0;
  QCircuit circuit;
  circuit << QGate(H, Qubits{0}, {}) << QGate(RY, Qubits{1}, {0.7}) << QOracle({2}, m).control(std::vector<size_t>{0});
  const Eigen::MatrixXcd h = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0);
  Eigen::VectorXcd expected = Eigen::VectorXcd::Unit(8, 0);
  expected = reference::apply(h, {0}, {}, expected);
  expected = reference::apply(reference::rotation(reference::pauli('Y'), 0.7), {1}, {}, expected);
  expected = reference::apply(m, {2}, {0}, expected);
  expected /= expected.norm();

  CPUQVM<double> machine;
  QProg program(3);
  program << circuit;
  machine.run(program, 1, NoiseModel());
  const auto probabilities = machine.result().get_prob_dict({});
  double total = 0;
  for (const auto& [key, p] : probabilities) total += p;
  EXPECT_NEAR(total, 1.0, 1e-12);
  for (size_t i = 0; i < 8; ++i) {
    std::string key;
    for (size_t b = 3; b-- > 0;) key += (i >> b & 1) ? '1' : '0';
    const auto found = probabilities.find(key);
    const double got = found == probabilities.end() ? 0.0 : found->second;
    EXPECT_NEAR(got, std::norm(expected(static_cast<Eigen::Index>(i))), 1e-12) << key;
  }
  const auto list = machine.result().get_prob_list({2});
  EXPECT_NEAR(list[0] + list[1], 1.0, 1e-12);

  const Eigen::MatrixXcd z2 = reference::embed(reference::pauli('Z'), {2}, 3);
  const double reference_value = (expected.adjoint() * z2 * expected)(0, 0).real();
  const double value = expval_pauli_operator(program, PauliOperator(std::unordered_map<std::string, std::complex<double>>{{"Z2", 1.0}}), 0, NoiseModel(), 1, "CPU");
  EXPECT_NEAR(value, reference_value, 1e-12);
}

// Under a model the sampled value still reads the normalised state: a
// projector or a non-unitary oracle sends the value to the shot-by-shot run,
// which normalises at each measurement, and the roads that read
// probabilities as they stand refuse such a program.
TEST(Normalisation, SampledValuesUnderAModelFollowTheNormalisedState) {
  NoiseModel elsewhere;  // one error on a gate the programs do not hold
  elsewhere.add_all_qubit_rozudav_error(pauli_x_error(0.3), CZ);
  QProg projected;  // qubit 0 is X RY(acos 0.6)|0> where P1 keeps qubit 1 at 1: P(0) = 0.2
  projected << QGate(H, Qubits{1}, {}) << QGate(RY, Qubits{0}, {std::acos(0.6)}) << QGate(CNOT, Qubits{1, 0}, {})
            << QGate(P1, Qubits{1}, {}) << QMeasure(Qubit(0), CBit(0));
  QProg oracle = scaled_plus();  // P(0) = 0.1
  oracle << QMeasure(Qubit(0), CBit(0));
  const PauliOperator z0(std::unordered_map<std::string, std::complex<double>>{{"Z0", 1.0}});
  const size_t shots = 20000;
  uint64_t seed = 30;
  for (const auto& [prog, p0] : std::vector<std::pair<QProg, double>>{{projected, 0.2}, {oracle, 0.1}}) {
    internal::reseed_random_generator(++seed);
    const double value = expval_pauli_operator(prog, z0, shots, elsewhere, 1, "CPU");
    // Five binomial standard deviations of 2 P(0) - 1.
    EXPECT_NEAR(value, 2 * p0 - 1, 10 * std::sqrt(p0 * (1 - p0) / shots));
    EXPECT_NEAR(expval_pauli_operator(prog, z0, 1, NoiseModel(), 1, "CPU"), 2 * p0 - 1, 1e-12);
    for (const internal::NoisyRoad road : {internal::NoisyRoad::density_matrix, internal::NoisyRoad::trajectories})
      EXPECT_THROW(internal::noisy_odd_counts(prog, z0, 10, elsewhere, road), std::invalid_argument);
  }
}
