// |M psi|^2 read on the chain, against the dense state: every qubit and every
// ordered pair (neighbours, distant, listed either way round) of chains whose
// qubits stand in and out of order; and chains far too long for a state
// vector, with the noise walker's Kraus weights on them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"

namespace mps_test {
namespace {

Matrix random_matrix(Eigen::Index side, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix m(side, side);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = cd(normal(engine), normal(engine));
  return m;
}

// |M psi|^2 / |psi|^2, bit k of M's index on qubits[k].
double dense_weight(const Vector& psi, const Matrix& m, const std::vector<size_t>& qubits) {
  return reference::apply(m, qubits, {}, psi).squaredNorm() / psi.squaredNorm();
}

struct Chain {
  std::string name;
  QStateMPS state;
};

std::vector<Chain> chains() {
  std::vector<Chain> all;
  all.push_back({"6 qubits in order", chain_of(reference::random_state(6, 31), 6)});
  // Gates on distant qubits move them along the chain.
  QStateMPS moved = chain_of(reference::random_state(7, 32), 7);
  moved.execute_two_qubit_gate(0, 6, mps_matrix(reference::random_unitary(4, 33)));
  moved.execute_two_qubit_gate(5, 1, mps_matrix(reference::random_unitary(4, 34)));
  moved.execute_two_qubit_gate(2, 4, mps_matrix(reference::random_unitary(4, 35)));
  all.push_back({"7 qubits moved", moved});
  // A non-unitary matrix leaves the normalised result, Schmidt vectors swept.
  QStateMPS damped = chain_of(reference::random_state(5, 36), 5);
  damped.execute_two_qubit_gate(3, 1, mps_matrix(random_matrix(4, 37)));
  all.push_back({"5 qubits after a non-unitary pair", damped});
  return all;
}

TEST(MpsExpectationOnChain, EveryQubitAndPairAgreesWithTheDenseState) {
  for (const Chain& chain : chains()) {
    SCOPED_TRACE(chain.name);
    const Vector psi = dense(chain.state);
    const size_t n = chain.state.qubits_num();
    const std::vector<size_t> order = chain.state.qubit_at_position();
    for (size_t a = 0; a < n; ++a) {
      const Matrix m = random_matrix(2, 100 + a);
      const double expected = dense_weight(psi, m, {a});
      EXPECT_NEAR(chain.state.get_expectation_value({a}, list_of(m)), expected, 1e-12 * expected) << a;
      for (size_t b = 0; b < n; ++b) {
        if (b == a) continue;
        const Matrix m2 = random_matrix(4, 200 + 10 * a + b);
        const double expected2 = dense_weight(psi, m2, {a, b});
        EXPECT_NEAR(chain.state.get_expectation_value({a, b}, list_of(m2)), expected2, 1e-12 * expected2)
            << a << ", " << b;
        // The executors' order: the first listed qubit is the high bit.
        EXPECT_NEAR(chain.state.double_expectation_value({b, a}, mps_matrix(m2)), expected2, 1e-12 * expected2);
      }
    }
    // Read-outs leave the chain where it was.
    EXPECT_EQ(chain.state.qubit_at_position(), order);
  }
}

// Qubit q starts in cos(t_q/2)|0> + sin(t_q/2)|1>; then a CNOT ladder
// entangles the whole chain into cos|0...0> + sin|1...1> in effect (qubit 0
// decides), whose two-qubit marginals are known in closed form.
TEST(MpsExpectationOnChain, SixtyQubitsReadWithoutAStateVector) {
  const size_t n = 60;
  const double t = 1.1;
  QProg prog;
  prog << QGate(RY, {0}, {t});
  for (size_t q = 0; q + 1 < n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  walker.process_operations(prog.m_nodes, false);
  const double c2 = std::pow(std::cos(t / 2), 2), s2 = std::pow(std::sin(t / 2), 2);
  // rho of any two qubits: c2 |00><00| + s2 |11><11| (the others tell the
  // two branches apart).
  Matrix rho = Matrix::Zero(4, 4);
  rho(0, 0) = c2;
  rho(3, 3) = s2;
  for (const auto& [a, b] : std::vector<std::pair<size_t, size_t>>{{0, 59}, {59, 3}, {30, 31}, {45, 12}}) {
    const Matrix m = random_matrix(4, a * 100 + b);
    const double expected = (m * rho * m.adjoint()).trace().real();
    EXPECT_NEAR(walker.state().get_expectation_value({a, b}, list_of(m)), expected, 1e-12 * expected) << a << b;
  }
  const Matrix one = diag({0, 1});
  EXPECT_NEAR(walker.state().get_expectation_value({59}, list_of(one)), s2, 1e-13);
}

// Amplitude damping on the last qubit of such a 60-qubit state picks its
// decay with probability g s2, after which qubit 59 reads 0; otherwise it
// reads 1 with probability (1 - g) s2 / (1 - g s2): (1 - g) s2 in all.
TEST(MpsExpectationOnChain, KrausNoiseOnSixtyQubitsFollowsItsWeights) {
  const size_t n = 60;
  const double t = 1.9, g = 0.4;
  const Karus damping({59}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}});
  QProg prog;
  prog << QGate(RY, {0}, {t});
  for (size_t q = 0; q + 1 < n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  prog << damping;
  const double s2 = std::pow(std::sin(t / 2), 2);
  const double p_one = (1 - g) * s2;  // no decay and qubit 59 at 1
  internal::reseed_random_generator(75);
  const int shots = 400;
  int ones = 0;
  for (int shot = 0; shot < shots; ++shot) {
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, n);
    walker.process_operations(prog.m_nodes, false);
    ones += walker.state().apply_measure(59) ? 1 : 0;
  }
  EXPECT_TRUE(within_four_sigma(ones, shots, p_one)) << ones << " vs " << p_one * shots;
}

}  // namespace
}  // namespace mps_test
