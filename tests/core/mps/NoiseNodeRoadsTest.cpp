// The short roads a noise node takes on the chain give the bits of the plain
// ones: the operators' weights from one reduced density matrix, a one-site
// unitary applied without the block's copies, splits made in the thread's
// kept buffers, Schmidt scalings written out as loops, and whole seeded
// trajectories.

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <variant>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"

namespace mps_test {
namespace {

// Six qubits from a random state, then two-qubit gates between distant
// qubits, which move qubits along the chain.
QStateMPS moved_chain(uint64_t seed) {
  QStateMPS s = chain_of(reference::random_state(6, seed), 6);
  s.execute_two_qubit_gate(0, 4, mps_matrix(reference::random_unitary(4, seed + 1)));
  s.execute_two_qubit_gate(5, 1, mps_matrix(reference::random_unitary(4, seed + 2)));
  return s;
}

// Kraus operators of the standard channels, a random complex matrix and zero.
std::vector<List> operator_table() {
  const double a = std::sqrt(0.7), b = std::sqrt(0.1), g = 0.3;
  const Matrix random = reference::random_unitary(2, 5) * diag({0.8, cd(0.1, 0.4)});
  return {{a, 0, 0, a},        {0, b, b, 0},     {0, cd(0, -b), cd(0, b), 0}, {b, 0, 0, -b},
          {1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}, list_of(random), {0, 0, 0, 0}};
}

TEST(MpsNoiseNodeRoads, WeightsFromOneDensityAreThoseOfTheExpectationValue) {
  for (uint64_t seed : {3u, 17u}) {
    const QStateMPS s = moved_chain(seed);
    const Vector psi = dense(s);
    for (size_t q = 0; q < 6; ++q) {
      const Eigen::Matrix2cd rho = s.qubit_density(q);
      const Matrix reduced = partial_trace(psi, {q});
      for (const List& k : operator_table()) {
        const double weight = QStateMPS::weight_from_density(rho, k);
        EXPECT_EQ(weight, s.get_expectation_value(std::vector<size_t>{q}, k)) << "qubit " << q;
        Matrix m(2, 2);
        m << k[0], k[1], k[2], k[3];
        EXPECT_NEAR(weight, (m * reduced * m.adjoint()).trace().real(), 1e-12) << "qubit " << q;
      }
    }
  }
}

TEST(MpsNoiseNodeRoads, WeightsRefuseANumberThatIsNotFinite) {
  const QStateMPS s = moved_chain(3);
  const Eigen::Matrix2cd rho = s.qubit_density(2);
  EXPECT_THROW(QStateMPS::weight_from_density(rho, {1, 0, 0, std::nan("")}), std::invalid_argument);
  EXPECT_THROW(QStateMPS::weight_from_density(rho, {1, 0, 0}), std::invalid_argument);
  EXPECT_THROW(s.qubit_density(6), std::out_of_range);
}

// The block road written out: the site with its Schmidt vectors, the
// matrix, the vectors divided out again.
TEST(MpsNoiseNodeRoads, OneSiteUnitaryIsTheBlockRoad) {
  const Matrix u = reference::random_unitary(2, 9);
  const double a = std::sqrt(0.7);
  for (const Matrix& m : {u, Matrix(diag({a, a}) / a), Matrix(diag({1, -1}))}) {
    for (size_t q = 0; q < 6; ++q) {
      QStateMPS s = moved_chain(23);
      const size_t p = s.position_of_qubit()[q];
      MPS_Tensor block = s.convert_qstate_to_mps_form(p, p);
      block.apply_matrix(mps_matrix(m), false);
      if (p > 0) block.handle_gamma_by_lambda(s.lambdas()[p - 1], false, false);
      if (p + 1 < 6) block.handle_gamma_by_lambda(s.lambdas()[p], true, false);
      const QStateMPS before = s;
      s.apply_gate({q}, list_of(m), false);
      EXPECT_TRUE(same_bits(s.gammas()[p].m_data[0], block.m_data[0])) << "qubit " << q;
      EXPECT_TRUE(same_bits(s.gammas()[p].m_data[1], block.m_data[1])) << "qubit " << q;
      // Every other site and every Schmidt vector as they were.
      for (size_t r = 0; r < 6; ++r)
        for (size_t k = 0; k < 2 && r != p; ++k)
          EXPECT_TRUE(same_bits(s.gammas()[r].m_data[k], before.gammas()[r].m_data[k])) << "position " << r;
      EXPECT_EQ(s.lambdas(), before.lambdas());
    }
  }
}

// A node's scaled operator, unitary or not, as apply_gate applies the scaled list.
TEST(MpsNoiseNodeRoads, ScaledOperatorIsApplyGateOnTheScaledList) {
  for (const List& k : operator_table()) {
    if (k == List{0, 0, 0, 0}) continue;
    for (size_t q : {0u, 3u, 5u}) {
      QStateMPS direct = moved_chain(31), through_list = moved_chain(31);
      const double factor = 1.0 / std::sqrt(direct.get_expectation_value(std::vector<size_t>{q}, k));
      List scaled = k;
      for (auto& x : scaled) x *= factor;
      direct.apply_scaled_one_qubit(q, k, factor);
      through_list.apply_gate({q}, scaled, false);
      EXPECT_TRUE(same_chain(direct, through_list)) << "qubit " << q;
    }
  }
  QStateMPS s = moved_chain(31);
  EXPECT_THROW(s.apply_scaled_one_qubit(1, {1, 0, 0}, 1.0), std::invalid_argument);
  EXPECT_THROW(s.apply_scaled_one_qubit_after_density(1, {1, 0, 0}, 1.0), std::invalid_argument);
  EXPECT_THROW(s.apply_scaled_one_qubit_after_density(1, {1, 0, 0, std::nan("")}, 1.0), std::invalid_argument);
  EXPECT_THROW(s.apply_scaled_one_qubit_after_density(6, {1, 0, 0, 1}, 1.0), std::out_of_range);
  EXPECT_THROW(s.apply_scaled_one_qubit(1, {1, 0, 0, std::nan("")}, 1.0), std::invalid_argument);
  EXPECT_THROW(s.apply_scaled_one_qubit(6, {1, 0, 0, 1}, 1.0), std::out_of_range);
}

// The node's operator after the density read for its weights takes over the
// site that read made; a read of another qubit or of another chain in
// between is not taken for it.
TEST(MpsNoiseNodeRoads, ScaledOperatorAfterTheDensityIsApplyGateOnTheScaledList) {
  for (const List& k : operator_table()) {
    if (k == List{0, 0, 0, 0}) continue;
    for (size_t q : {0u, 3u, 5u}) {
      enum Between { kNothing, kOtherQubit, kOtherChain };
      for (Between between : {kNothing, kOtherQubit, kOtherChain}) {
        QStateMPS after = moved_chain(31), through_list = moved_chain(31);
        const QStateMPS other = moved_chain(37);
        const double factor = 1.0 / std::sqrt(QStateMPS::weight_from_density(after.qubit_density(q), k));
        if (between == kOtherQubit) after.qubit_density((q + 2) % 6);
        if (between == kOtherChain) other.qubit_density(q);
        List scaled = k;
        for (auto& x : scaled) x *= factor;
        after.apply_scaled_one_qubit_after_density(q, k, factor);
        through_list.apply_gate({q}, scaled, false);
        EXPECT_TRUE(same_chain(after, through_list)) << "qubit " << q << ", read between " << int(between);
      }
    }
  }
}

// The walker's gates of named kinds, whose unitary ones skip the check, give
// the bits of the appliers that check, the projectors and daggers included.
TEST(MpsNoiseNodeRoads, NamedKindsTakeTheCheckedAppliersRoad) {
  const std::vector<QGate> gates{
      QGate(H, {2}, {}),          QGate(RY, {4}, {0.7}),          QGate(U3, {1}, {0.3, 1.1, -0.4}),
      QGate(T, {0}, {}),          QGate(P0, {3}, {}),             QGate(P1, {5}, {}),
      QGate(CNOT, {1, 4}, {}),    QGate(CZ, {5, 0}, {}),          QGate(ISWAP, {2, 3}, {}),
      QGate(RZZ, {0, 2}, {0.9}),  QGate(CU, {4, 1}, {0.1, 0.2, 0.3, 0.4}), QGate(P00, {1, 2}, {}),
      QGate(P11, {3, 5}, {})};
  for (const QGate& gate : gates)
    for (bool dagger : {false, true}) {
      RozudavState<QStateMPS> walker;
      walker.state().init_state(moved_chain(53));
      QGate acting = gate;
      acting.set_dagger(dagger);
      QStateMPS checked = moved_chain(53);
      const List matrix = list_of(gate.matrix(false));
      const std::vector<size_t> targets = gate.target_qubits();
      bool refused = false;
      try {
        if (targets.size() == 1)
          checked.apply_single_gate(targets[0], matrix, dagger, gate.gate_type());
        else
          checked.apply_double_gate(targets[0], targets[1], matrix, dagger, gate.gate_type());
      } catch (const std::runtime_error&) {
        refused = true;
      }
      if (refused) {
        EXPECT_THROW(walker.process_gate(acting), std::runtime_error) << gate_type_name(gate.gate_type());
        continue;
      }
      walker.process_gate(acting);
      EXPECT_TRUE(same_chain(walker.state(), checked)) << gate_type_name(gate.gate_type()) << " dagger " << dagger;
    }
}

// Splits in a thread whose kept buffers and decompositions served blocks of
// other shapes give the bits of a thread that starts afresh.
TEST(MpsNoiseNodeRoads, KeptBuffersChangeNoBit) {
  auto walk = [](QStateMPS& s) {
    const size_t n = s.qubits_num();
    for (uint64_t k = 0; k < 12; ++k) {
      const size_t a = k % n, b = (3 * k + 2) % n;
      if (a != b) s.execute_two_qubit_gate(a, b, mps_matrix(reference::random_unitary(4, 100 + k)));
    }
  };
  QStateMPS warm = chain_of(reference::random_state(7, 41), 7);
  QStateMPS other = chain_of(reference::random_state(5, 43), 5);
  walk(other);
  walk(warm);
  QStateMPS fresh;
  std::thread([&] {
    fresh = chain_of(reference::random_state(7, 41), 7);
    walk(fresh);
  }).join();
  EXPECT_TRUE(same_chain(warm, fresh));
}

// The Schmidt scalings as Eigen's row expressions make them, the road they
// took before their loops were written out.
void scale_by_expressions(MPS_Tensor& t, const SchmidtVector& lambda, bool columns, bool multiply) {
  for (auto& m : t.m_data)
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
      if (columns && multiply) m.row(r).array() *= lambda.head(m.cols()).transpose().array().cast<cd>();
      if (columns && !multiply) m.row(r).array() /= lambda.head(m.cols()).transpose().array().cast<cd>();
      if (!columns && multiply) m.row(r) *= lambda(r);
      if (!columns && !multiply) m.row(r) /= lambda(r);
    }
}

TEST(MpsNoiseNodeRoads, SchmidtScalingsAreThoseOfEigensExpressions) {
  std::mt19937_64 engine(8);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> side(1, 6), kind(0, 5);
  // Entries of either sign of zero, tiny and ordinary; Schmidt values near the cut too.
  auto entry = [&] {
    const int k = kind(engine);
    return k == 0 ? 0.0 : k == 1 ? -0.0 : k == 2 ? 1e-300 * normal(engine) : normal(engine);
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const Eigen::Index rows = side(engine), cols = side(engine);
    MPS_Tensor t;
    for (int k = 0; k < (trial % 2 ? 4 : 2); ++k) {
      MPSMatrix m(rows, cols);
      for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = cd(entry(), entry());
      t.m_data.push_back(m);
    }
    SchmidtVector lambda(std::max(rows, cols));
    for (Eigen::Index i = 0; i < lambda.size(); ++i) lambda(i) = std::abs(normal(engine)) + (i % 3 == 0 ? 1e-9 : 0.0);
    const bool columns = trial % 3 != 0, multiply = trial % 4 < 2;
    MPS_Tensor expected = t;
    scale_by_expressions(expected, lambda, columns, multiply);
    t.handle_gamma_by_lambda(lambda, columns, multiply);
    for (size_t k = 0; k < t.m_data.size(); ++k) ASSERT_TRUE(same_bits(t.m_data[k], expected.m_data[k])) << trial;
  }
}

Karus depolarizing(size_t qubit, double p) {
  const double a = std::sqrt(1 - 0.75 * p), b = std::sqrt(p / 4);
  return Karus({qubit}, {{a, 0, 0, a}, {0, b, b, 0}, {0, cd(0, -b), cd(0, b), 0}, {b, 0, 0, -b}});
}

Karus damping(size_t qubit, double g) { return Karus({qubit}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}}); }

// A node as the walker drew it before it read one density matrix: the total
// from pmeasure, each weight from get_expectation_value.
void plain_node(QStateMPS& s, const Karus& karus) {
  const auto& ops = karus.m_karus_matrices;
  std::vector<double> norm;
  s.pmeasure({}, norm);
  const double u = random_generator19937(0.0, 1.0) * norm.at(0);
  double sum = 0.0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const double p = s.get_expectation_value(karus.m_qubits, ops[i]);
    sum += p;
    if (sum > u || i + 1 == ops.size()) {
      List scaled = ops[i];
      for (auto& x : scaled) x *= 1.0 / std::sqrt(p);
      s.apply_gate(karus.m_qubits, scaled, false);
      return;
    }
  }
}

// A node whose operators do not sum to the identity, drawn as the walker
// draws any set: every weight, the draw against their sum.
void plain_any_node(QStateMPS& s, const Karus& karus) {
  const auto& ops = karus.m_karus_matrices;
  std::vector<double> weights;
  double total = 0.0;
  for (const List& k : ops) {
    weights.push_back(s.get_expectation_value(karus.m_qubits, k));
    total += weights.back();
  }
  const double u = random_generator19937(0.0, 1.0) * total;
  double sum = 0.0;
  size_t chosen = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!(weights[i] > 0.0)) continue;
    chosen = i;
    sum += weights[i];
    if (sum > u) break;
  }
  List scaled = ops[chosen];
  for (auto& x : scaled) x *= 1.0 / std::sqrt(weights[chosen]);
  s.apply_gate(karus.m_qubits, scaled, false);
}

// The walker's chain and the chain the plain road makes, `noise` applying
// each noise node by hand, from the same seed, bit for bit, over ten seeds.
template <class Noise>
void expect_walker_is_plain_road(const QProg& prog, size_t qubits, Noise noise) {
  for (uint64_t seed = 0; seed < 10; ++seed) {
    internal::reseed_random_generator(seed);
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, qubits);
    walker.process_operations(prog.m_nodes, false);

    internal::reseed_random_generator(seed);
    RozudavState<QStateMPS> plain;
    plain.state().init_state(0, 0, qubits);
    for (const auto& node : prog.m_nodes) {
      if (const auto* karus = std::get_if<Karus>(&node))
        noise(plain.state(), *karus);
      else
        plain.process_operations(std::vector<QProgNode>{node}, false);
    }
    EXPECT_TRUE(same_chain(walker.state(), plain.state())) << "seed " << seed;
  }
}

// Nodes of a complete set and of one that is not, with as many operators of
// the same size, in turn: each is drawn by its own road, however the last
// node's set was found.
TEST(MpsNoiseNodeRoads, CompleteAndIncompleteSetsInTurnTakeTheirOwnRoads) {
  const Karus complete = depolarizing(0, 0.4);
  QProg prog;
  for (int layer = 0; layer < 3; ++layer) {
    for (size_t q = 0; q < 4; ++q) prog << QGate(U3, {q}, {0.5 * q + layer, 0.7, 0.2 * layer});
    for (size_t q = 0; q < 4; ++q) {
      Karus node = depolarizing(q, 0.4);
      if ((q + layer) % 2) node.m_karus_matrices[0][0] *= 0.5;
      prog << node;
    }
  }
  expect_walker_is_plain_road(prog, 4, [&complete](QStateMPS& s, const Karus& karus) {
    if (karus.m_karus_matrices[0] == complete.m_karus_matrices[0])
      plain_node(s, karus);
    else
      plain_any_node(s, karus);
  });
}

TEST(MpsNoiseNodeRoads, SeededTrajectoriesAreThoseOfThePlainRoad) {
  QProg prog;
  for (int layer = 0; layer < 3; ++layer) {
    for (size_t q = 0; q < 8; ++q) prog << QGate(U3, {q}, {0.3 * q + layer, 0.7, 0.2 * layer});
    for (size_t q = layer % 2; q + 3 < 8; q += 2) {
      prog << QGate(CNOT, {q, q + 3}, {}) << depolarizing(q, 0.4);
      prog << (layer == 1 ? damping(q + 3, 0.3) : depolarizing(q + 3, 0.4));
    }
  }
  expect_walker_is_plain_road(prog, 8, plain_node);
}

}  // namespace
}  // namespace mps_test
