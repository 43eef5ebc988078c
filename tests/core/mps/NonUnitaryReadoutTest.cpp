// Programs with oracles that are not unitary, walked on the chain and on the
// CPU engine: every read-out of the chain answers for the normalised state,
// which is the CPU engine's vector divided by its norm.

#include <string>

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"

namespace mps_test {
namespace {

// Builds small circuits whose oracles change the state's norm, runs each on the chain and on the
// CPU engine, and compares the two. The CPU vector keeps the norm the oracles leave, so the test
// divides it out once and takes its expected values from the resulting psi. Amplitudes scale with
// the norm, while probabilities and expectation values scale with its square. One loop sends every
// case through the same read-outs and ends with sampled shots, for which the random generator is
// reseeded.
struct Oracle {
  std::vector<size_t> qubits;
  Matrix matrix;
};

struct Case {
  const char* name;
  size_t n;
  std::vector<Oracle> oracles;
};

// Maps |1> to |0> and |0> to nothing, so it is singular and its result has norm below 1 unless the
// qubit was surely 1.
Matrix lowering() {
  Matrix m = Matrix::Zero(2, 2);
  m(0, 1) = 1;
  return m;
}

// Entangles every qubit, lets the oracles act one after another with a
// unitary layer between them.
QProg program(const Case& c) {
  QProg prog;
  // Each qubit gets its own angle (0.4, 0.7, 1.0, 1.3), so mixing up two qubits shows in the
  // results.
  for (size_t q = 0; q < c.n; ++q) prog << QGate(RY, {q}, {0.4 + 0.3 * static_cast<double>(q)});
  for (size_t q = 0; q + 1 < c.n; ++q) prog << QGate(CNOT, {q, q + 1}, {});
  for (const Oracle& oracle : c.oracles) {
    prog << QOracle(oracle.qubits, oracle.matrix);
    // Without this layer consecutive oracles would meet the state just as the previous one left
    // it, for instance with a qubit fixed at 0 or 1.
    for (size_t q = 0; q < c.n; ++q) prog << QGate(RX, {q}, {0.2 + 0.1 * static_cast<double>(q)});
  }
  return prog;
}

// Qubit 0 is the rightmost character: i = 6 with n = 4 sets qubits 1 and 2 and gives "0110".
std::string binary_index(uint64_t i, size_t n) {
  std::string text(n, '0');
  for (size_t q = 0; q < n; ++q)
    if ((i >> q) & 1u) text[n - 1 - q] = '1';
  return text;
}

// The factors 1e-20 and 1e150 test the normalisation at extreme scales. With 1e150 * diag(1, 3)
// the squared norm stays below 9e300, which a double still holds; a factor of 1e155 would overflow
// it.
std::vector<Case> cases() {
  const Matrix u2 = reference::random_unitary(2, 11), u4 = reference::random_unitary(4, 12);
  Matrix projector_11 = Matrix::Zero(4, 4);
  // Index 3 has both bits set, so this matrix is the same whichever listed qubit is the low bit.
  projector_11(3, 3) = 1;
  return {
      {"diag(1, 3)", 1, {{{0}, diag({1, 3})}}},
      {"diag(2, 0.5)", 4, {{{2}, diag({2, 0.5})}}},
      {"1e-20 times identity", 4, {{{1}, diag({1e-20, 1e-20})}}},
      {"1e150 times diag(1, 3)", 4, {{{3}, 1e150 * diag({1, 3})}}},
      {"projector on 1", 4, {{{3}, diag({0, 1})}}},
      {"lowering operator", 4, {{{1}, lowering()}}},
      {"damped random matrix", 3, {{{0}, u2 * diag({1, 0.3})}}},
      {"two-qubit diagonal on distant qubits", 4, {{{1, 3}, diag({1, 2, 3, 4})}}},
      {"two-qubit projector on |11>, reversed", 4, {{{2, 0}, projector_11}}},
      {"two-qubit damped random matrix", 4, {{{3, 1}, u4 * diag({1, 0.5, 0.2, 2})}}},
      {"three oracles in a row", 4, {{{0}, diag({1, 3})}, {{2, 1}, diag({0.1, 1, 1, 5})}, {{3}, 4.0 * lowering()}}},
  };
}

// H then diag(1, 3): amplitudes 1 and 3 over sqrt(10).
TEST(MpsNonUnitaryReadouts, StretchedPlusState) {
  SideBySide run(1);
  QProg prog;
  prog << QGate(H, {0}, {}) << QOracle({0}, diag({1, 3}));
  run.run(prog);
  std::vector<double> p;
  // The squared amplitudes 1 and 9 must be divided by their sum 10, giving 0.1 and 0.9.
  run.mps.state().pmeasure({0}, p);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0], 0.1, 1e-14);
  EXPECT_NEAR(p[1], 0.9, 1e-14);
  EXPECT_NEAR(std::abs(run.mps.state().pmeasure_dec_index("1")), 3.0 / std::sqrt(10.0), 1e-14);
}

TEST(MpsNonUnitaryReadouts, EveryReadOutIsThatOfTheNormalisedCpuState) {
  const List weighted{0.5, 0.2, cd(0, 0.3), 1.5};  // not unitary: its expectation is not a probability
  Matrix pair_weight = diag({1, 0.5, 2, 0.25});
  pair_weight(0, 3) = cd(0.3, -0.1);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    SideBySide run(c.n);
    run.run(program(c));
    const QStateMPS& s = run.mps.state();
    const Vector cpu = run.cpu_vector();
    // The squared norm divides quantities quadratic in the state; amplitudes are divided by its
    // root.
    const double cpu_weight = cpu.squaredNorm();
    const Vector psi = cpu / std::sqrt(cpu_weight);

    // No phase is aligned first, so the chain must also keep the global phase.
    EXPECT_LT((dense(s) - psi).norm(), 1e-10);

    // The empty list asks for the total probability, a single entry of 1. The three-qubit list is
    // out of order and needs n > 2 for its entries to differ.
    std::vector<std::vector<size_t>> lists{{0}, {}};
    if (c.n > 2) lists.push_back({c.n - 1, 0, 1});
    for (const auto& qubits : lists) {
      std::vector<double> p;
      s.pmeasure(qubits, p);
      const std::vector<double> expected = qubits.empty() ? std::vector<double>{1.0} : marginals(psi, qubits);
      ASSERT_EQ(p.size(), expected.size());
      for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], expected[i], 1e-10) << qubits.size() << ": " << i;
    }

    std::vector<std::string> binary, decimal;
    for (uint64_t i = 0; i < (uint64_t{1} << c.n); ++i) {
      binary.push_back(binary_index(i, c.n));
      decimal.push_back(std::to_string(i));
      EXPECT_LT(std::abs(s.pmeasure_bin_index(binary.back()) - psi(i)), 1e-10) << i;
      EXPECT_LT(std::abs(s.pmeasure_dec_index(decimal.back()) - psi(i)), 1e-10) << i;
    }
    const auto bin_subset = s.pmeasure_bin_subset(binary), dec_subset = s.pmeasure_dec_subset(decimal);
    for (size_t i = 0; i < binary.size(); ++i) {
      EXPECT_LT(std::abs(bin_subset[i] - psi(i)), 1e-10) << i;
      EXPECT_LT(std::abs(dec_subset[i] - psi(i)), 1e-10) << i;
    }

    // The density matrix puts the qubit nearer the chain's left end on the high bit.
    std::vector<size_t> pair = c.n > 2 ? std::vector<size_t>{c.n - 1, 1} : std::vector<size_t>{0};
    if (pair.size() == 2 && s.position_of_qubit()[pair[0]] > s.position_of_qubit()[pair[1]])
      std::swap(pair[0], pair[1]);
    EXPECT_LT((Matrix(s.density_matrix(pair)) - partial_trace(psi, pair)).norm(), 1e-10);

    for (size_t q = 0; q < c.n; ++q) {
      // The value is quadratic in the state, so the CPU engine's result on its unnormalised vector
      // carries a factor cpu_weight.
      EXPECT_NEAR(s.get_expectation_value({q}, weighted), run.cpu.state().get_expectation_value({q}, weighted) / cpu_weight,
                  1e-10)
          << q;
      const Vector z = reference::apply(reference::pauli('Z'), {q}, {}, psi);
      // Eigen's dot conjugates its left side, and psi already has norm 1, so nothing is divided
      // here.
      EXPECT_NEAR(s.expectation_value_pauli({q}).real(), psi.dot(z).real(), 1e-10) << q;
    }
    if (c.n > 2) {
      const List pair_list = list_of(pair_weight);
      EXPECT_NEAR(s.get_expectation_value({2, 0}, pair_list),
                  run.cpu.state().get_expectation_value({2, 0}, pair_list) / cpu_weight, 1e-10);
    }

    // Reseeding for each case makes its shots independent of how many random numbers earlier cases
    // drew.
    internal::reseed_random_generator(71);
    QStateMPS sampled = s;
    const int shots = 2000;
    const std::vector<size_t> measured = c.n > 2 ? std::vector<size_t>{2, 0} : std::vector<size_t>{0};
    std::vector<int> counts(size_t{1} << measured.size(), 0);
    for (const auto& shot : sampled.measure_all_noncollapsing(measured, shots)) {
      size_t outcome = 0;
      // The j-th listed qubit goes to bit j: for {2, 0} a shot {1, 0} is outcome 1, the indexing
      // marginals uses for p.
      for (size_t j = 0; j < shot.size(); ++j) outcome |= shot[j] << j;
      counts[outcome]++;
    }
    const std::vector<double> p = marginals(psi, measured);
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_TRUE(within_four_sigma(counts[i], shots, p[i])) << i;
  }
}

}  // namespace
}  // namespace mps_test
