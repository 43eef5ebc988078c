// Multi-controlled gate synthesis against the true controlled operations.

#include <gtest/gtest.h>

#include <numeric>

#include "OptimiseTestSupport.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "reference/ErrorAssertions.h"

using namespace optimise_test;

namespace {

// A count of 0 gives an empty list, which is how the tests below express a gate without controls.
std::vector<size_t> range(size_t from, size_t count) {
  std::vector<size_t> v(count);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// The gates act on qubits 0..n-1; controls are 0..k-1 and the target k.
Matrix controlled(const Matrix& m, size_t controls, size_t n) {
  // With controls = 0 the list is empty and m simply acts on qubit 0.
  return reference::embed(m, {controls}, range(0, controls), n);
}

// Builds a matrix with a real secondary diagonal and determinant c^2 + s^2 = 1. c must lie in [-1,
// 1], or the root is NaN; c = 0.6 gives s = 0.8.
Matrix su2_secondary_real(double c, double phi) {
  const double s = std::sqrt(1 - c * c);
  Matrix m(2, 2);
  m << std::polar(c, phi), -s, s, std::polar(c, -phi);
  return m;
}

// The counterpart with a real main diagonal: the phases sit on the off-diagonal entries and cancel
// in the determinant, which is again c^2 + s^2 = 1.
Matrix su2_main_real(double c, double phi) {
  const double s = std::sqrt(1 - c * c);
  Matrix m(2, 2);
  m << c, -std::polar(s, -phi), std::polar(s, phi), c;
  return m;
}

}  // namespace

TEST(MultiControlSynthesis, GateCountsFollowTheConstructions) {
  // Indexed by n - 1, since this loop starts at one control. The tables further down start at zero
  // controls and are indexed by n.
  const std::vector<size_t> mcx_counts{1, 15, 31, 68, 88, 108};
  for (int n = 1; n <= 6; ++n) {
    const auto c = range(0, n);
    // Ancillas start just after target n, and n - 2 of them are needed: n = 5 takes qubits 6, 7
    // and 8. The max keeps n = 1 from turning -1 into a huge size_t.
    const auto a = range(n + 1, std::max(0, n - 2));
    EXPECT_EQ(synth_mcx_n_dirty_i15(n, c, a, n).gate_operations(false).size(), mcx_counts[n - 1]) << n;
  }
  const std::vector<size_t> rz_counts{1, 1, 8, 36, 64, 96, 128, 202, 276};
  for (int n = 0; n <= 8; ++n) {
    const auto c = range(0, n);
    EXPECT_EQ(mcsu2_real_diagonal(rz_gate(n, 0.3).control(c), n, c, n).size(), rz_counts[n]) << n;
    if (n >= 2) {
      // RX costs exactly two gates more than RZ from two controls on, for example 38 against 36
      // with three.
      EXPECT_EQ(mcsu2_real_diagonal(rx_gate(n, 0.3).control(c), n, c, n).size(), rz_counts[n] + 2) << n;
    }
  }
  // For 0, 1, 4 and 5 controls the X count is the P count plus two (110 + 2 = 112), which fits X =
  // H P(pi) H. Two and three controls match the 15 and 31 of the mcx table instead.
  const std::vector<size_t> p_counts{1, 2, 10, 46, 110, 206}, x_counts{3, 4, 15, 31, 112, 208};
  for (int n = 0; n <= 5; ++n) {
    const auto c = range(0, n);
    EXPECT_EQ(u1_p_syn(p_gate(n, 0.7), c, n).size(), p_counts[n]) << n;
    EXPECT_EQ(x_syn(x_gate(n), c, n).size(), x_counts[n]) << n;
  }
  EXPECT_EQ(synth_c3x({0, 1, 2, 3}).gate_operations(false).size(), 31u);
}

TEST(MultiControlSynthesis, FixedSequencesAreTheControlledX) {
  const Matrix x = reference::pauli('X');
  // The phase is part of the comparison, so a sequence that is right only up to a global phase
  // fails.
  EXPECT_LT(distance_with_phase(operator_of(toffoli_gates(0, 1, 2), 3), controlled(x, 2, 3)), 1e-10);
  EXPECT_LT(distance_with_phase(operator_of(synth_c3x({0, 1, 2, 3}).gate_operations(false), 4), controlled(x, 3, 4)),
            1e-10);
  // Controls given out of order and a target below them.
  EXPECT_LT(distance_with_phase(operator_of(toffoli_gates(2, 1, 0), 3), reference::embed(x, {0}, {1, 2}, 3)), 1e-10);
}

TEST(MultiControlSynthesis, DirtyAncillasComeBackUnchanged) {
  const Matrix x = reference::pauli('X');
  for (int n : {4, 5}) {
    // controls 0..n-1, target n, ancillas n+1..2n-2 in any state.
    const size_t total = 2 * n - 1;
    // For n = 4 the circuit has 7 qubits with ancillas 5 and 6; for n = 5 it has 9 with ancillas
    // 6, 7 and 8.
    const auto gates = synth_mcx_n_dirty_i15(n, range(0, n), range(n + 1, n - 2), n).gate_operations(false);
    // The reference names no ancilla and so is the identity on them. Comparing the whole operator
    // therefore covers every ancilla state, entangled ones included.
    EXPECT_LT(distance_with_phase(operator_of(gates, total), reference::embed(x, {size_t(n)}, range(0, n), total)),
              1e-9)
        << n;
  }
}

TEST(MultiControlSynthesis, XSynIsExactForZeroToFiveControls) {
  for (size_t k = 0; k <= 5; ++k) {
    const auto c = range(0, k);
    const Matrix expected = controlled(reference::pauli('X'), k, k + 1);
    EXPECT_LT(distance_with_phase(operator_of(x_syn(x_gate(k), c, k), k + 1), expected), 1e-9) << k;
    // X is its own inverse, so the daggered gate must give the same matrix.
    EXPECT_LT(distance_with_phase(operator_of(x_syn(x_gate(k).dagger(), c, k), k + 1), expected), 1e-9) << k;
  }
}

TEST(MultiControlSynthesis, PhaseGateIsExactAndDaggerInverts) {
  for (size_t k = 0; k <= 5; ++k) {
    const auto c = range(0, k);
    // p becomes diag(1, e^(0.9i)). The daggered gate must match its adjoint, which has -0.9 in the
    // exponent.
    Matrix p = Matrix::Identity(2, 2);
    p(1, 1) = std::polar(1.0, 0.9);
    EXPECT_LT(distance_with_phase(operator_of(u1_p_syn(p_gate(k, 0.9), c, k), k + 1), controlled(p, k, k + 1)), 1e-9)
        << k;
    EXPECT_LT(distance_with_phase(operator_of(u1_p_syn(p_gate(k, 0.9).dagger(), c, k), k + 1),
                                  controlled(p.adjoint(), k, k + 1)),
              1e-9)
        << k;
  }
}

TEST(MultiControlSynthesis, RealDiagonalConstructionIsExact) {
  using reference::pauli;
  const double theta = 1.1;
  // Pairs a gate with the 2x2 matrix it stands for, worked out independently of the gate.
  struct Case {
    const char* name;
    QGate gate;
    Matrix matrix;
  };
  const std::vector<Case> cases{
      {"RX", rx_gate(0, theta), reference::rotation(pauli('X'), theta)},
      {"RY", ry_gate(0, theta), reference::rotation(pauli('Y'), theta)},
      {"RZ", rz_gate(0, theta), reference::rotation(pauli('Z'), theta)},
      {"secondary real", QOracle({0}, su2_secondary_real(0.6, 0.4)), su2_secondary_real(0.6, 0.4)},
      {"main real", QOracle({0}, su2_main_real(0.3, -1.2)), su2_main_real(0.3, -1.2)},
      {"minus identity", QOracle({0}, -Matrix::Identity(2, 2)), -Matrix::Identity(2, 2)},
  };
  for (const auto& c : cases) {
    for (size_t k = 2; k <= 6; ++k) {
      const auto controls = range(0, k);
      // Each gate was built on qubit 0, yet the result must act on k: the target comes from the
      // last argument and only the matrix from the gate.
      const auto gates = mcsu2_real_diagonal(c.gate, int(k), controls, k);
      EXPECT_LT(distance_with_phase(operator_of(gates, k + 1), controlled(c.matrix, k, k + 1)), 1e-9)
          << c.name << " " << k;
    }
  }
  // Fewer than two controls: the gate comes back as it is.
  const auto one = mcsu2_real_diagonal(rz_gate(1, theta).control({0}), 1, {0}, 1);
  ASSERT_EQ(one.size(), 1u);
  // The control already attached to the gate must survive the early return.
  EXPECT_EQ(one[0].control_qubits(), std::vector<size_t>{0});
  // -I takes the fixed auxiliary gate diag(1, i).
  const auto minus = mcsu2_real_diagonal(QOracle({0}, -Matrix::Identity(2, 2)), 2, {0, 1}, 2);
  EXPECT_EQ(minus[1].gate_type(), U4);
  // With pi/4 as the phase and pi/2 as a Z angle this is e^(i pi/4) diag(e^(-i pi/4), e^(i pi/4))
  // = diag(1, i).
  const std::vector<double> expected{M_PI / 4, 0, 0, M_PI / 2};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(minus[1].m_parameters[i], expected[i], 1e-12);
}

TEST(MultiControlSynthesis, SingleUnitaryIsExactWithPhase) {
  for (size_t k = 0; k <= 4; ++k) {
    // A random unitary rarely has determinant 1. Under controls its phase becomes a relative one,
    // so the synthesis must reproduce it and not drop it.
    const Matrix u = reference::random_unitary(2, 40 + k);
    const auto c = range(0, k);
    const QGate g = QOracle({k}, u);
    EXPECT_LT(distance_with_phase(operator_of(single_unitary_syn(g, c, k), k + 1), controlled(u, k, k + 1)), 1e-9) << k;
    EXPECT_LT(distance_with_phase(operator_of(single_unitary_syn(g.dagger(), c, k), k + 1),
                                  controlled(u.adjoint(), k, k + 1)),
              1e-9)
        << k;
  }
  // The identity needs no gates even with controls, so the result is empty.
  EXPECT_TRUE(single_unitary_syn(QGate(I, {0}, {}), {1, 2}, 0).empty());
  // The 16 gates are two controlled RZ of 8 each, the count listed above for RZ with two controls.
  const auto diagonal = single_unitary_syn(rz_gate(0, 0.4), {1, 2}, 0);
  EXPECT_EQ(diagonal.size(), 16u);  // RZ(delta) and RZ(beta), no phase or RY part
}

TEST(MultiControlSynthesis, LimitsAreChecked) {
  using reference::error_text;
  // Two controls are announced but only one is given, and this mismatch has its own fixed text.
  EXPECT_EQ(error_text([] { synth_mcx_n_dirty_i15(2, {0}, {}, 1); }), "Decompose error!!!!!!!!");
  EXPECT_EQ(error_text([] { synth_c3x({0, 1, 2}); }), "synth_c3x: needs four qubits, got 3");
  EXPECT_EQ(error_text([] { synth_mcx_n_dirty_i15(5, {0, 1, 2, 3, 4}, {6, 7}, 5); }),
            "synth_mcx_n_dirty_i15: 5 controls need 3 ancillas, got 2");
  EXPECT_EQ(error_text([] { mcsu2_real_diagonal(rz_gate(3, 1), 3, {0, 1}, 3); }),
            "mcsu2_real_diagonal: 3 controls announced, 2 given");
  EXPECT_EQ(error_text([] { x_syn(x_gate(2), {0, 1, 1}, 2); }), "x_syn: qubit 1 is used twice");
  // The last entry is the target, so here the target repeats the first control.
  EXPECT_EQ(error_text([] { synth_c3x({0, 1, 2, 0}); }), "synth_c3x: qubit 0 is used twice");
  Matrix not_su2 = Matrix::Identity(2, 2);
  // diag(1, i) is unitary but has determinant i, so only the determinant can be the reason for
  // refusal.
  not_su2(1, 1) = cd(0, 1);
  EXPECT_EQ(error_text([&] { mcsu2_real_diagonal(QOracle({0}, not_su2), 2, {1, 2}, 0); }),
            "Unitary must have determinant 1.");
  Matrix complex_both(2, 2);
  const double h = std::sqrt(0.5);
  // The determinant is h^2 + h^2 = 1, so the matrix passes that condition and is refused for its
  // diagonals, which are both imaginary.
  complex_both << cd(0, h), cd(0, h), cd(0, h), cd(0, -h);  // det = 1, no real diagonal
  EXPECT_EQ(error_text([&] { mcsu2_real_diagonal(QOracle({0}, complex_both), 2, {1, 2}, 0); }),
            "Matrix must have one real diagonal.");
}
