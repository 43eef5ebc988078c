// Programs walked on the chain give the CPU engine's amplitudes exactly (at
// full bond dimension), phase included, and the chain's read-outs agree with
// dense math on the same state.

#include <algorithm>

#include "MpsTestSupport.h"
#include "core/circuits/CircuitTestSupport.h"
#include "core/execution/ExecutionTestSupport.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

size_t largest_bond(const QStateMPS& s) {
  size_t bond = 1;
  for (const auto& l : s.lambdas()) bond = std::max(bond, static_cast<size_t>(l.size()));
  return bond;
}

double max_difference(const Vector& a, const Vector& b) { return (a - b).cwiseAbs().maxCoeff(); }

QProg random_program(size_t n, int gates, uint64_t seed) {
  execution_test::RandomGates random(n, seed);
  QProg prog;
  for (int g = 0; g < gates; ++g) prog << random.next();
  return prog;
}

// The 12-qubit programs reach bonds of 64, whose splits take most of the
// time; instrumented builds stop at 8 qubits.
TEST(MpsWalker, RandomGatesMatchTheCpuEngine) {
  struct Size {
    size_t n;
    int gates;
  };
  std::vector<Size> sizes{{3, 60}, {4, 60}, {5, 80}, {8, 80}};
  if (!reference::kUnderSanitizers) sizes.push_back({12, 120});
  for (const Size size : sizes) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SideBySide run(size.n);
      run.run(random_program(size.n, size.gates, 1000 * size.n + seed));
      EXPECT_LT(max_difference(run.mps_vector(), run.cpu_vector()), 1e-10) << size.n << " qubits, seed " << seed;
    }
  }
}

// On 16 qubits only as deep as keeps every bond at 32 or below.
TEST(MpsWalker, SixteenQubitsAtModerateDepth) {
  SideBySide run(16);
  run.run(random_program(16, 14, 77));
  EXPECT_LE(largest_bond(run.mps.state()), 32u);
  EXPECT_LT(max_difference(run.mps_vector(), run.cpu_vector()), 1e-10);
}

// Nested daggered and controlled circuits: the flattened operator on |0...0>.
TEST(MpsWalker, NestedDaggerAndControlCircuits) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const size_t n = 5;
    circuit_test::RandomCircuitBuilder builder(n, seed);
    const circuit_test::Built built = builder.build(3, 8);
    QProg prog;
    prog << built.circuit;
    SideBySide run(n);
    run.run(prog);
    const Vector expected = built.op.col(0);
    EXPECT_LT(max_difference(run.mps_vector(), expected), 1e-10) << seed;
    EXPECT_LT(max_difference(run.mps_vector(), run.cpu_vector()), 1e-10) << seed;
  }
}

// Named kinds read the first target as the high bit, general kinds the first
// target as bit 0, on pairs in either order and far apart.
TEST(MpsWalker, TwoQubitOrderOnDistantAndReversedPairs) {
  const Matrix u = reference::random_unitary(4, 5);
  for (auto [a, b] : {std::pair<size_t, size_t>{0, 4}, {4, 0}, {1, 2}, {3, 1}}) {
    QProg prog;
    for (size_t q = 0; q < 5; ++q) prog << QGate(RY, {q}, {0.3 + q});
    prog << QGate(CNOT, {a, b}, {}) << QGate(RZX, {b, a}, {0.7}) << QOracle({a, b}, u)
         << QGate(CU, {b, a}, {0.1, 0.2, 0.3, 0.4}) << QGate(ISWAP, {a, b}, {});
    SideBySide run(5);
    run.run(prog);
    EXPECT_LT(max_difference(run.mps_vector(), run.cpu_vector()), 1e-10) << a << "," << b;
  }
}

class ReadoutsOfRandomStates : public ::testing::Test {
 protected:
  // A random state on 7 qubits whose chain is out of natural order.
  void SetUp() override {
    walker.state().init_state(0, 0, n);
    QProg prog = random_program(n, 50, 4242);
    walker.process_operations(prog.m_nodes, false);
    psi = dense(walker.state());
  }
  const size_t n = 7;
  RozudavState<QStateMPS> walker;
  Vector psi;
};

TEST_F(ReadoutsOfRandomStates, PmeasureMatchesDenseMarginals) {
  std::mt19937_64 engine(9);
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<size_t> qubits(n);
    std::iota(qubits.begin(), qubits.end(), size_t{0});
    std::shuffle(qubits.begin(), qubits.end(), engine);
    qubits.resize(1 + engine() % n);
    const auto order_before = walker.state().qubit_at_position();
    std::vector<double> p;
    walker.state().pmeasure(qubits, p);
    const std::vector<double> expected = marginals(psi, qubits);
    ASSERT_EQ(p.size(), expected.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], expected[i], 1e-12);
    EXPECT_EQ(walker.state().qubit_at_position(), order_before);
  }
}

TEST_F(ReadoutsOfRandomStates, DensityMatrixIsThePartialTrace) {
  for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{0}, {6, 2}, {1, 3, 5}, {4, 0, 2, 6}}) {
    std::vector<size_t> by_position = qubits;
    const auto& position = walker.state().position_of_qubit();
    std::sort(by_position.begin(), by_position.end(), [&](size_t x, size_t y) { return position[x] < position[y]; });
    const Matrix rho = walker.state().density_matrix(qubits);
    EXPECT_LT((rho - partial_trace(psi, by_position)).norm(), 1e-12);
    EXPECT_NEAR(rho.trace().real(), 1.0, 1e-12);
  }
}

TEST_F(ReadoutsOfRandomStates, ExpectationValues) {
  for (size_t q = 0; q < n; ++q) {
    const Vector z_psi = reference::apply(reference::pauli('Z'), {q}, {}, psi);
    EXPECT_NEAR(walker.state().expectation_value_pauli({q}).real(), psi.dot(z_psi).real(), 1e-12);
    const Matrix m = reference::random_unitary(2, q) * 0.7 + Matrix::Identity(2, 2) * cd(0.1, 0.2);
    EXPECT_NEAR(walker.state().get_expectation_value({q}, list_of(m)),
                reference::apply(m, {q}, {}, psi).squaredNorm(), 1e-12);
  }
  for (auto [a, b] : {std::pair<size_t, size_t>{0, 1}, {5, 2}, {3, 6}}) {
    Matrix m = reference::random_unitary(4, a + 10 * b);
    m.col(1) *= 0.3;  // not unitary: the norm then depends on the qubit order
    EXPECT_NEAR(walker.state().get_expectation_value({a, b}, list_of(m)),
                reference::apply(m, {a, b}, {}, psi).squaredNorm(), 1e-12);
  }
}

// On a sorted chain each Schmidt vector holds the singular values of the
// dense state cut between qubits 0..p and p+1..n-1.
TEST_F(ReadoutsOfRandomStates, SchmidtVectorsAreTheCutsSingularValues) {
  QStateMPS sorted;
  sorted.init_state(walker.state());
  sorted.move_all_qubits_to_sorted_ordering();
  for (size_t q = 0; q < n; ++q) ASSERT_EQ(sorted.position_of_qubit()[q], q);
  EXPECT_LT((dense(sorted) - psi).norm(), 1e-12);
  for (size_t p = 0; p + 1 < n; ++p) {
    const Eigen::Index low = Eigen::Index(1) << (p + 1);
    const Matrix cut = Eigen::Map<const Matrix>(psi.data(), low, psi.size() / low);
    const Eigen::VectorXd s = Eigen::JacobiSVD<Matrix>(cut).singularValues();
    const SchmidtVector& lambda = sorted.lambdas()[p];
    for (Eigen::Index i = 0; i < s.size(); ++i) EXPECT_NEAR(i < lambda.size() ? lambda(i) : 0.0, s(i), 1e-10);
  }
}

}  // namespace
}  // namespace mps_test
