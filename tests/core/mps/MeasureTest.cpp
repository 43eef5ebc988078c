// Collapsing and sampling measurements, measurement and noise in walked
// programs, and the repairs of the chain after a measurement or a failed split.

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"
#include "reference/OpenMpThreads.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"

namespace mps_test {
namespace {

const List kX{0, 1, 1, 0};
const List kH{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
const List kCnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};

QStateMPS bell() {
  QStateMPS s = zero_chain(2);
  s.apply_single_gate(0, kH, false, H);
  s.apply_double_gate(0, 1, kCnot, false, CNOT);
  return s;
}

// A 6-qubit entangled state whose chain is out of natural order.
QStateMPS scrambled(uint64_t seed) {
  QStateMPS s = chain_of(reference::random_state(6, seed), 6);
  s.execute_two_qubit_gate(0, 5, mps_matrix(reference::random_unitary(4, seed + 1)));
  s.execute_two_qubit_gate(4, 1, mps_matrix(reference::random_unitary(4, seed + 2)));
  return s;
}

TEST(MpsMeasure, EdgeCases) {
  internal::reseed_random_generator(1);
  QStateMPS zero = zero_chain(4);
  for (size_t q = 0; q < 4; ++q) EXPECT_FALSE(zero.apply_measure(q));
  EXPECT_EQ(dense(zero), dense(zero_chain(4)));
  QStateMPS x2 = zero_chain(4);
  x2.apply_single_gate(2, kX, false, X);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(x2.apply_measure(2));

  int ones = 0;
  const int trials = 400;
  for (int t = 0; t < trials; ++t) {
    QStateMPS s = bell();
    const bool first = s.apply_measure(0);
    ones += first;
    EXPECT_EQ(s.apply_measure(1), first);
    EXPECT_EQ(s.lambdas()[0].size(), 1);
  }
  EXPECT_TRUE(within_four_sigma(ones, trials, 0.5)) << ones;

  QStateMPS s = bell();
  const auto both = s.apply_measure(std::vector<size_t>{0, 1});
  EXPECT_TRUE(both == (std::vector<size_t>{0, 0}) || both == (std::vector<size_t>{1, 1}));
  EXPECT_TRUE(bell().apply_measure(std::vector<size_t>{}).empty());
  EXPECT_TRUE(bell().measure_all_noncollapsing({0, 1}, 0).empty());

  QStateMPS moved = scrambled(3);
  moved.measure_one_collapsing(2);
  for (size_t q = 0; q < 6; ++q) EXPECT_EQ(moved.position_of_qubit()[q], q);
}

TEST(MpsMeasure, NonCollapsingSamplesOfABellPair) {
  internal::reseed_random_generator(2);
  QStateMPS s = bell();
  const Vector before = dense(s);
  const auto table = s.measure_all_noncollapsing({0, 1}, 1000);
  ASSERT_EQ(table.size(), 1000u);
  int ones = 0;
  for (const auto& shot : table) {
    ASSERT_TRUE(shot == (std::vector<size_t>{0, 0}) || shot == (std::vector<size_t>{1, 1}));
    ones += shot[0];
  }
  EXPECT_TRUE(within_four_sigma(ones, 1000, 0.5)) << ones;
  EXPECT_LT((dense(s) - before).norm(), 1e-14);
}

// Shot tables follow the dense distribution, and a reseeded engine gives the
// same table whatever the number of threads.
TEST(MpsMeasure, NonCollapsingFollowsTheDenseDistribution) {
  QStateMPS s = scrambled(11);
  const Vector psi = dense(s);
  const std::vector<size_t> qubits{4, 0, 2};
  const std::vector<double> p = marginals(psi, qubits);
  const int shots = 3000;
  internal::reseed_random_generator(5);
  std::vector<std::vector<size_t>> table;
  {
    reference::OpenMpThreads threads(3);
    table = s.measure_all_noncollapsing(qubits, shots);
  }
  std::vector<int> counts(8, 0);
  for (const auto& shot : table) counts[shot[0] | shot[1] << 1 | shot[2] << 2]++;
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(within_four_sigma(counts[i], shots, p[i])) << i << ": " << counts[i];

  internal::reseed_random_generator(5);
  reference::OpenMpThreads one(1);
  EXPECT_EQ(s.measure_all_noncollapsing(qubits, shots), table);
}

// The dense state after qubit q was measured as `one`.
Vector normalised_projection(const Vector& psi, size_t q, bool one) {
  Vector projected = psi;
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if (((static_cast<size_t>(i) >> q) & 1) != static_cast<size_t>(one)) projected(i) = 0;
  return projected.normalized();
}

// The collapsed chain is the normalised projection of the dense state, and
// its Schmidt vectors are right again: every later <Z> matches dense math.
TEST(MpsMeasure, CollapseIsTheNormalisedProjection) {
  internal::reseed_random_generator(8);
  for (size_t q = 0; q < 6; ++q) {
    QStateMPS s = scrambled(20 + q);
    const Vector psi = dense(s);
    const bool one = s.apply_measure(q);
    const Vector projected = normalised_projection(psi, q, one);
    EXPECT_LT((dense(s) - projected).norm(), 1e-10) << q;
    for (size_t r = 0; r < 6; ++r) {
      const Vector z = reference::apply(reference::pauli('Z'), {r}, {}, projected);
      EXPECT_NEAR(s.expectation_value_pauli({r}).real(), projected.dot(z).real(), 1e-10) << q << " then " << r;
    }
  }
}

// A chain whose norm is not 1 (after a non-unitary matrix) is measured with
// its normalised probabilities and collapses to a state of norm 1, as on the
// CPU engine: H then diag(1, 3) gives the outcome 1 with probability 0.9.
TEST(MpsMeasure, DrawsOfAnUnnormalisedChainAreNormalised) {
  const List stretch{1, 0, 0, 3};
  internal::reseed_random_generator(34);
  const int trials = 2000;
  int ones = 0;
  for (int t = 0; t < trials; ++t) {
    QStateMPS s = zero_chain(1);
    s.apply_single_gate(0, kH, false, H);
    s.apply_single_gate(0, stretch, false, U4);
    ones += s.apply_measure(0);
  }
  EXPECT_TRUE(within_four_sigma(ones, trials, 0.9)) << ones;

  QStateMPS sampled = zero_chain(1);
  sampled.apply_single_gate(0, kH, false, H);
  sampled.apply_single_gate(0, stretch, false, U4);
  int sampled_ones = 0;
  for (const auto& shot : sampled.measure_all_noncollapsing({0}, trials)) sampled_ones += shot[0];
  EXPECT_TRUE(within_four_sigma(sampled_ones, trials, 0.9)) << sampled_ones;

  // Entangled: the weight 4 lands on the measured qubit's neighbours too.
  for (size_t q = 0; q < 6; ++q) {
    QStateMPS s = scrambled(40 + q);
    Matrix stretch_3(2, 2);
    stretch_3 << 2, 0, 0, 0.5;
    const Vector psi = reference::apply(stretch_3, {3}, {}, dense(s));
    ASSERT_GT(std::abs(psi.squaredNorm() - 1.0), 0.05);
    s.apply_single_gate(3, list_of(stretch_3), false, U4);
    ASSERT_LT((dense(s) - psi.normalized()).norm(), 1e-10) << q;
    const std::vector<double> p = marginals(psi / psi.norm(), {q});
    int measured_ones = 0;
    for (int t = 0; t < 400; ++t) {
      QStateMPS copy = s;
      measured_ones += copy.apply_measure(q);
    }
    EXPECT_TRUE(within_four_sigma(measured_ones, 400, p[1])) << q << ": " << measured_ones;
    const bool one = s.apply_measure(q);
    const Vector projected = normalised_projection(psi, q, one);
    EXPECT_LT((dense(s) - projected).norm(), 1e-10) << q;
  }
}

// The walker measures a chain that gates left out of natural order; the
// probabilities of the later measurements must still follow the state.
TEST(MpsMeasure, WalkerMeasuresAChainOutOfOrder) {
  internal::reseed_random_generator(13);
  const Matrix u = reference::random_unitary(4, 3);
  std::map<int, int> counts;
  const int shots = 1500;
  for (int shot = 0; shot < shots; ++shot) {
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, 4);
    QProg prog;
    prog << QGate(H, {0}, {}) << QGate(CNOT, {0, 3}, {}) << QGate(RY, {2}, {1.1}) << QOracle({3, 2}, u)
         << QMeasure(Qubit(3), CBit(0)) << QMeasure(Qubit(2), CBit(1)) << QMeasure(Qubit(0), CBit(2));
    walker.process_operations(prog.m_nodes, false);
    const auto& bits = walker.m_result.m_cbits;
    counts[bits.at(0) | bits.at(1) << 1 | bits.at(2) << 2]++;
  }
  SideBySide exact(4);
  QProg gates;
  gates << QGate(H, {0}, {}) << QGate(CNOT, {0, 3}, {}) << QGate(RY, {2}, {1.1}) << QOracle({3, 2}, u);
  exact.run(gates);
  const std::vector<double> p = marginals(exact.cpu_vector(), {3, 2, 0});
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(within_four_sigma(counts[i], shots, p[i])) << i << ": " << counts[i];
}

// Noise nodes with non-unitary Kraus operators on one and two qubits of an
// entangled state, then measurements: the outcome distribution of the exact
// channel.
TEST(MpsMeasure, WalkerWithKrausNoiseFollowsTheChannel) {
  const double g = 0.35;
  const Karus damping({1}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}});
  List k0(16, 0), k1(16, 0);
  k0[0] = k0[5] = k0[10] = 1;
  k0[15] = std::sqrt(1 - g);
  k1[0 * 4 + 3] = std::sqrt(g);  // |00><11|
  const Karus pair_decay({2, 0}, {k0, k1});
  QProg prog;
  prog << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(CNOT, {1, 2}, {}) << damping
       << QGate(RX, {0}, {0.4}) << pair_decay << QGate(H, {1}, {});

  // The channel on the dense density matrix; Kraus bit k on the k-th listed qubit.
  const size_t n = 3;
  Matrix rho = Matrix::Zero(8, 8);
  rho(0, 0) = 1;
  for (const auto& node : prog.m_nodes) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      auto qubits = gate->qubits();
      std::sort(qubits.begin(), qubits.end());
      const Matrix u = reference::embed(gate->matrix(true), qubits, n);
      rho = u * rho * u.adjoint();
    } else if (const auto* karus = std::get_if<Karus>(&node)) {
      Matrix next = Matrix::Zero(8, 8);
      for (const auto& list : karus->m_karus_matrices) {
        const Eigen::Index side = Eigen::Index(1) << karus->m_qubits.size();
        Matrix k(side, side);
        for (Eigen::Index i = 0; i < k.size(); ++i) k(i / side, i % side) = list[i];
        const Matrix full = reference::embed(k, karus->m_qubits, n);
        next += full * rho * full.adjoint();
      }
      rho = next;
    }
  }

  internal::reseed_random_generator(21);
  std::vector<int> counts(8, 0);
  const int shots = 1500;
  for (int shot = 0; shot < shots; ++shot) {
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, n);
    walker.process_operations(prog.m_nodes, false);
    int outcome = 0;
    for (size_t q = 0; q < n; ++q) outcome |= walker.state().apply_measure(q) << q;
    counts[outcome]++;
  }
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(within_four_sigma(counts[i], shots, rho(i, i).real())) << i << ": " << counts[i] << " vs "
                                                                       << rho(i, i).real() * shots;
}

// A split that fails inside a gate leaves the chain as it was.
TEST(MpsMeasure, FailedSplitLeavesTheChain) {
  const QStateMPS start = scrambled(40);
  // Neighbours on the chain (nothing moves), then a distant pair (its moves stand).
  const size_t left = start.qubit_at_position()[2], right = start.qubit_at_position()[3];
  for (auto [a, b] : {std::pair<size_t, size_t>{left, right}, {4, 0}}) {
    QStateMPS s;
    s.init_state(start);
    const Vector before = dense(s);
    const auto lambdas = s.lambdas();
    reference::expect_error<std::runtime_error>(
        [&] { s.apply_double_gate(a, b, List(16, 0), false, CZ); },
        fmt::format("the matrix on qubit(s) {}, {} takes the state to zero, which has no normalised form: the gate "
                    "is refused and the amplitudes are left as they were",
                    std::min(a, b), std::max(a, b)));
    EXPECT_LT((dense(s) - before).norm(), 1e-12) << a << "," << b;
    if (a == left) {
      EXPECT_EQ(s.lambdas(), lambdas);
      for (size_t p = 0; p < 6; ++p) EXPECT_EQ(s.gammas()[p].m_data, start.gammas()[p].m_data);
    }
    s.apply_double_gate(a, b, kCnot, false, CNOT);  // still usable
    EXPECT_NEAR(dense(s).norm(), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace mps_test

namespace mps_test {
namespace {

// A normalised non-unitary matrix (a damping step) on one and on two qubits
// of an entangled chain: the local read-outs, which trust the Schmidt
// vectors, still match dense math afterwards.
TEST(MpsMeasure, NonUnitaryMatricesKeepTheReadOutsRight) {
  const double g = 0.6;
  Matrix damp(2, 2);
  damp << 1, 0, 0, std::sqrt(1 - g);
  Matrix pair_damp = Matrix::Identity(4, 4);
  pair_damp(3, 3) = 0.2;
  pair_damp(1, 2) = 0.5;
  for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{2}, {1, 4}, {3, 0}}) {
    QStateMPS s = scrambled(50 + qubits[0]);
    const Matrix k = qubits.size() == 1 ? damp : pair_damp;
    const Vector psi = reference::apply(k, qubits, {}, dense(s));
    const double norm = psi.norm();
    s.apply_gate(qubits, list_of(k / norm), false);
    const Vector expected = psi / norm;
    EXPECT_LT((dense(s) - expected).norm(), 1e-10);
    for (size_t r = 0; r < 6; ++r) {
      const Vector z = reference::apply(reference::pauli('Z'), {r}, {}, expected);
      EXPECT_NEAR(s.expectation_value_pauli({r}).real(), expected.dot(z).real(), 1e-10) << qubits[0] << " " << r;
    }
    std::vector<double> p;
    s.pmeasure({5, 1}, p);
    const std::vector<double> dense_p = marginals(expected, {5, 1});
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(p[i], dense_p[i], 1e-10);
  }
}

}  // namespace
}  // namespace mps_test
