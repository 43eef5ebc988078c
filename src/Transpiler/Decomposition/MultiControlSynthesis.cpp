/*
 * Turns one-qubit gates with many controls into lists of gates on at most two qubits plus small
 * fixed forms, the first gate in a list being applied first. A general matrix is split into a
 * phase and RZ, RY, RZ rotations; the phase is peeled off control by control, and each rotation
 * goes through mcsu2_real_diagonal. That function sandwiches quarter rotations between X gates
 * controlled by one half of the controls, borrowing qubits of the other half as ancillas, so no
 * extra qubits are needed. Qubits must be distinct, which the synthesis functions check before
 * they emit a decomposition.
 */
#include "Transpiler/MultiControlSynthesis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Transpiler/internal/Decomposition/GateLists.h"

namespace Korvo3 {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 1e-10;
// Rotations with angles up to this size are dropped in single_unitary_syn; kTolerance instead
// decides which matrix entries count as real.
constexpr double kAngleTolerance = 1e-8;

QGate make(GateType type, std::vector<size_t> targets, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(type, std::move(targets), {}, parameters);
}

using gate_lists::append;
using gate_lists::inverse;
using gate_lists::require_distinct;
using gate_lists::with;

std::vector<QGate> mcx_gates(int n, const std::vector<size_t>& c, const std::vector<size_t>& a, size_t t) {
  return synth_mcx_n_dirty_i15(n, c, a, t).gate_operations(false);
}

double arg(std::complex<double> z) { return std::atan2(z.imag(), z.real()); }

// The U4 gate on t whose matrix is W, in the parametrisation
// e^(i p0) RZ(p1) RY(p2) RZ(p3).
QGate u4_of(size_t t, const Eigen::Matrix2cd& W) {
  // Half the determinant's phase goes into p0, and the phases of the bottom row fix p1 and p3. For
  // diag(1, i) the determinant is i, so p0 = pi/4, p1 = 0, p2 = 0 and p3 = pi/2. When an entry is
  // zero its phase cancels from the product, so its value does not matter.
  const std::complex<double> det = W(0, 0) * W(1, 1) - W(0, 1) * W(1, 0);
  const double p0 = arg(det) / 2;
  const double p1 = arg(W(1, 1)) + arg(W(1, 0)) - arg(det);
  const double p2 = 2 * std::atan2(std::abs(W(1, 0)), std::abs(W(0, 0)));
  const double p3 = arg(W(1, 1)) - arg(W(1, 0));
  return make(U4, {t}, {p0, p1, p2, p3});
}

// The auxiliary gate of a general SU(2) matrix with one real diagonal;
// `wrapped` tells whether the construction is framed by H on the target.
QGate auxiliary_of_matrix(const Eigen::MatrixXcd& m, size_t t, bool& wrapped) {
  const std::complex<double> m00 = m(0, 0), m01 = m(0, 1), m10 = m(1, 0), m11 = m(1, 1);
  // Written as a negated comparison so that a NaN determinant is rejected too.
  if (!(std::abs(m00 * m11 - m01 * m10 - 1.0) <= kTolerance))
    throw std::runtime_error("Unitary must have determinant 1.");
  const bool secondary_real = std::abs(m01.imag()) < kTolerance && std::abs(m10.imag()) < kTolerance;
  const bool main_real = std::abs(m00.imag()) < kTolerance && std::abs(m11.imag()) < kTolerance;
  std::complex<double> x, z;
  // Tested first, so a matrix with both diagonals real needs no H frame.
  if (secondary_real) {
    wrapped = false;
    x = m01;
    z = m11;
  } else if (main_real) {
    wrapped = true;
    // These are the entries m01 and m11 of H m H, whose off-diagonal is real when the main
    // diagonal of m is. The caller must then put H on both ends, which is what wrapped reports.
    x = -m01.real();
    z = std::complex<double>(m11.real(), m11.imag() - m01.imag());
  } else {
    throw std::runtime_error("Matrix must have one real diagonal.");
  }
  Eigen::Matrix2cd W;
  // At z = -1 both r and D below are zero and the division would fail. diag(1, i) serves instead:
  // W† X W X is then diag(i, -i), whose square is -I.
  if (std::abs(z + 1.0) < kTolerance) {
    W << 1, 0, 0, std::complex<double>(0, 1);
  } else {
    // W solves (W† X W X)² = m, the product left when all controls are on. For z = 1 and x = 0, r
    // = 1, D = 4, alpha = 1 and beta = 0, so W is the identity; for z = i, W is diag(e^(i pi/8),
    // e^(-i pi/8)).
    const double r = std::sqrt((z.real() + 1) / 2);
    const double D = 2 * std::sqrt((z.real() + 1) * (r + 1));
    const std::complex<double> alpha(std::sqrt((r + 1) / 2), z.imag() / D);
    const std::complex<double> beta = x / D;
    W << alpha, -std::conj(beta), beta, std::conj(alpha);
  }
  return u4_of(t, W);
}

}  // namespace

QGate p_gate(size_t q, double angle) { return make(P, {q}, {angle}); }
QGate rx_gate(size_t q, double angle) { return make(RX, {q}, {angle}); }
QGate ry_gate(size_t q, double angle) { return make(RY, {q}, {angle}); }
QGate rz_gate(size_t q, double angle) { return make(RZ, {q}, {angle}); }
QGate u1_gate(size_t q, double angle) { return make(U1, {q}, {angle}); }
QGate x_gate(size_t q) { return make(X, {q}); }
QGate h_gate(size_t q) { return make(H, {q}); }
QGate t_gate(size_t q) { return make(T, {q}); }
QGate cnot_gate(size_t control, size_t target) { return make(CNOT, {control, target}); }

std::vector<QGate> toffoli_gates(size_t x, size_t y, size_t z) {
  require_distinct("toffoli_gates", {x, y, z});
  return {h_gate(z),    cnot_gate(y, z), t_gate(z).dagger(), cnot_gate(x, z), t_gate(z),
          cnot_gate(y, z), t_gate(z).dagger(), cnot_gate(x, z), t_gate(y),  t_gate(z),
          h_gate(z),    cnot_gate(x, y), t_gate(x),          t_gate(y).dagger(), cnot_gate(x, y)};
}

QCircuit synth_c3x(const std::vector<size_t>& q) {
  if (q.size() < 4) throw std::runtime_error(fmt::format("synth_c3x: needs four qubits, got {}", q.size()));
  require_distinct("synth_c3x", {q[0], q[1], q[2], q[3]});
  // This is pi/8: the phase pi of a triply controlled Z is spread over the fifteen parities of the
  // four qubits, plus for odd-sized parities and minus for even-sized ones. With all qubits at 1
  // the eight odd parities give 8 * pi/8 = pi; with a single qubit at 1 the terms cancel. The CNOT
  // gates also restore each qubit, and the H pair turns Z into X.
  const double a = 0.39269908169872414;
  const size_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  QCircuit circuit;
  for (const QGate& gate :
       {h_gate(q3),        u1_gate(q0, a),      u1_gate(q1, a),      u1_gate(q2, a),      u1_gate(q3, a),
        cnot_gate(q0, q1), u1_gate(q1, -a),     cnot_gate(q0, q1),   cnot_gate(q1, q2),   u1_gate(q2, -a),
        cnot_gate(q0, q2), u1_gate(q2, a),      cnot_gate(q1, q2),   u1_gate(q2, -a),     cnot_gate(q0, q2),
        cnot_gate(q2, q3), u1_gate(q3, -a),     cnot_gate(q1, q3),   u1_gate(q3, a),      cnot_gate(q2, q3),
        u1_gate(q3, -a),   cnot_gate(q0, q3),   u1_gate(q3, a),      cnot_gate(q2, q3),   u1_gate(q3, -a),
        cnot_gate(q1, q3), u1_gate(q3, a),      cnot_gate(q2, q3),   u1_gate(q3, -a),     cnot_gate(q0, q3),
        h_gate(q3)})
    circuit << gate;
  return circuit;
}

QCircuit synth_mcx_n_dirty_i15(int n, const std::vector<size_t>& c, const std::vector<size_t>& a, size_t t) {
  if (n < 0 || static_cast<size_t>(n) != c.size()) throw std::runtime_error("Decompose error!!!!!!!!");
  QCircuit circuit;
  if (n == 0) return circuit;
  // Up to three controls have fixed forms and ignore the ancillas; beyond that n - 2 are borrowed,
  // and surplus ones are neither used nor checked for distinctness.
  if (n >= 4 && a.size() < static_cast<size_t>(n - 2))
    throw std::runtime_error(
        fmt::format("synth_mcx_n_dirty_i15: {} controls need {} ancillas, got {}", n, n - 2, a.size()));
  std::vector<size_t> used = with(c, t);
  if (n >= 4) used.insert(used.end(), a.begin(), a.begin() + (n - 2));
  require_distinct("synth_mcx_n_dirty_i15", used);
  if (n == 1) return circuit << cnot_gate(c[0], t);
  if (n == 2) {
    for (const auto& gate : toffoli_gates(c[0], c[1], t)) circuit << gate;
    return circuit;
  }
  if (n == 3) return circuit << synth_c3x({c[0], c[1], c[2], t});

  // L lists the targets from t down to a[0]. For n = 5 it is t, a[2], a[1], a[0], with control
  // pairs (c[4], a[2]), (c[3], a[1]), (c[2], a[0]) and (c[0], c[1]).
  std::vector<size_t> L{t};
  for (int k = n - 3; k >= 0; --k) L.push_back(a[k]);
  std::vector<QGate> round;
  for (int i = 0; i <= n - 3; ++i) {
    const int k = n - 3 - i;
    const size_t target = L[i];
    if (target == t) {
      append(round, toffoli_gates(c[k + 2], a[k], target));
    } else {
      append(round, {h_gate(target), t_gate(target), cnot_gate(c[k + 2], target), t_gate(target).dagger(),
                     cnot_gate(a[k], target)});
    }
  }
  const size_t u = L[n - 2];
  append(round, {h_gate(u), t_gate(u), cnot_gate(c[0], u), t_gate(u).dagger(), cnot_gate(c[1], u), t_gate(u),
                 cnot_gate(c[0], u), t_gate(u).dagger(), h_gate(u)});
  // Mirrors the descending half gate by gate, so the ladder on the ancillas is its own inverse.
  for (int j = 1; j <= n - 3; ++j)
    append(round, {cnot_gate(a[j - 1], a[j]), t_gate(a[j]), cnot_gate(c[j + 1], a[j]), t_gate(a[j]).dagger(),
                   h_gate(a[j])});
  // The ancillas may hold any state. The first round flips t according to the old a[n - 3], the
  // second according to its changed value, so only the product of the controls remains on t, and
  // the second ladder restores the ancillas.
  for (int repeat = 0; repeat < 2; ++repeat)
    for (const auto& gate : round) circuit << gate;
  return circuit;
}

std::vector<QGate> mcsu2_real_diagonal(const QGate& g, int n, const std::vector<size_t>& c, size_t t) {
  if (n < 0 || static_cast<size_t>(n) != c.size())
    throw std::runtime_error(fmt::format("mcsu2_real_diagonal: {} controls announced, {} given", n, c.size()));
  // With fewer than two controls g is returned as it stands, so callers must pass it with its
  // controls already attached.
  if (n < 2) return {g};
  require_distinct("mcsu2_real_diagonal", with(c, t));

  bool wrapped = false;
  QGate W;
  const GateType kind = g.gate_type();
  if (kind == RY || kind == RZ || kind == RX) {
    const double theta = g.m_parameters.at(0);
    // X reverses the sign of an RY or RZ angle, so each of the four W factors adds theta/4 when
    // all controls are on. RX is handled as RZ between H gates.
    W = kind == RY ? ry_gate(t, -theta / 4) : rz_gate(t, -theta / 4);
    wrapped = kind == RX;
  } else {
    W = auxiliary_of_matrix(g.matrix(false), t, wrapped);
  }

  // Each half borrows its ancillas from the other, and only when it has more than two controls.
  // For n = 8, A is c[0..3] with c[4], c[5] borrowed, and B is c[4..7] with c[2], c[3] borrowed.
  const int k1 = (n + 1) / 2, k2 = n / 2;
  std::vector<size_t> A(c.begin(), c.begin() + k1);
  if (2 * k1 - 2 > k1) A.insert(A.end(), c.begin() + k1, c.begin() + (2 * k1 - 2));
  std::vector<size_t> B(c.begin() + k1, c.end());
  if (k1 - k2 + 2 < k1) B.insert(B.end(), c.begin() + (k1 - k2 + 2), c.begin() + k1);
  const std::vector<QGate> x1 =
      mcx_gates(k1, {A.begin(), A.begin() + k1}, {A.begin() + k1, A.end()}, t);
  const std::vector<QGate> x2 =
      mcx_gates(k2, {B.begin(), B.begin() + k2}, {B.begin() + k2, B.end()}, t);

  // If either half of the controls is not fully on, its X gates drop out and the rest cancels to
  // the identity, which is why W and W† must alternate around x1 and x2 in this order.
  std::vector<QGate> result;
  if (wrapped) result.push_back(h_gate(t));
  append(result, x1);
  result.push_back(W);
  append(result, inverse(x2));
  result.push_back(W.dagger());
  append(result, x1);
  result.push_back(W);
  append(result, x2);
  result.push_back(W.dagger());
  if (wrapped) result.push_back(h_gate(t));
  return result;
}

std::vector<QGate> u1_p_syn(const QGate& g, const std::vector<size_t>& c, size_t t) {
  require_distinct("u1_p_syn", with(c, t));
  const double lambda = g.m_parameters.at(0);
  std::vector<size_t> controls = c;
  size_t b = t;
  std::vector<QGate> result;
  double scale = 1.0;  // 2^-level, exact
  // P(lambda) is RZ(lambda) times the phase e^(i lambda/2), and under controls that phase is
  // itself P(lambda/2) on the last control, governed by the others. For lambda = pi and two
  // controls this yields RZ(pi) on t, RZ(pi/2) on c[1] controlled by c[0], then P(pi/4) on c[0].
  while (controls.size() >= 2) {
    append(result, mcsu2_real_diagonal(rz_gate(b, lambda * scale).control(controls),
                                       static_cast<int>(controls.size()), controls, b));
    b = controls.back();
    controls.pop_back();
    scale /= 2;
  }
  if (controls.size() == 1) {
    result.push_back(rz_gate(b, lambda * scale).control(controls[0]));
    b = controls[0];
    scale /= 2;
  }
  // With no controls at all this is the whole result, P(lambda) on t.
  result.push_back(p_gate(b, lambda * scale));
  return g.is_dagger() ? inverse(std::move(result)) : result;
}

std::vector<QGate> single_unitary_syn(const QGate& g, const std::vector<size_t>& c, size_t t) {
  require_distinct("single_unitary_syn", with(c, t));
  const Eigen::MatrixXcd U = g.matrix_expanded();
  if (U.rows() != 2 || U.cols() != 2)
    throw std::runtime_error(fmt::format("single_unitary_syn: {} is not a one-qubit operation", g.name()));
  const double phi = arg(U(0, 0) * U(1, 1) - U(0, 1) * U(1, 0));
  const double alpha = phi / 2;
  // The angles are compared as they are, not reduced modulo 2 pi: RZ(2 pi) is -I, which matters
  // once it is controlled.
  const double beta = arg(U(1, 1)) + arg(U(1, 0)) - phi;
  const double gamma = 2 * std::atan2(std::abs(U(1, 0)), std::abs(U(0, 0)));
  const double delta = arg(U(1, 1)) - arg(U(1, 0));
  const int n = static_cast<int>(c.size());

  std::vector<QGate> result;
  if (!(std::abs(alpha) <= kAngleTolerance)) {
    // P(2 alpha) followed by RZ(-2 alpha) leaves the bare phase e^(i alpha), which under controls
    // is observable and cannot be dropped.
    append(result, u1_p_syn(p_gate(t, 2 * alpha).control(c), c, t));
    append(result, mcsu2_real_diagonal(rz_gate(t, -2 * alpha).control(c), n, c, t));
  }
  // U = e^(i alpha) RZ(beta) RY(gamma) RZ(delta), so delta is applied first and beta last.
  if (!(std::abs(delta) <= kAngleTolerance)) append(result, mcsu2_real_diagonal(rz_gate(t, delta).control(c), n, c, t));
  if (!(std::abs(gamma) <= kAngleTolerance)) append(result, mcsu2_real_diagonal(ry_gate(t, gamma).control(c), n, c, t));
  if (!(std::abs(beta) <= kAngleTolerance)) append(result, mcsu2_real_diagonal(rz_gate(t, beta).control(c), n, c, t));
  return g.is_dagger() ? inverse(std::move(result)) : result;
}

std::vector<QGate> x_syn(const QGate& g, const std::vector<size_t>& c, size_t t) {
  require_distinct("x_syn", with(c, t));
  std::vector<QGate> result;
  if (c.size() == 2) {
    result = toffoli_gates(c[0], c[1], t);
  } else if (c.size() == 3) {
    result = synth_c3x({c[0], c[1], c[2], t}).gate_operations(false);
  } else {
    // u1_p_syn reads only the angle of the phase gate it is given.
    result.push_back(h_gate(t));
    append(result, u1_p_syn(p_gate(t, kPi), c, t));
    result.push_back(h_gate(t));
  }
  return g.is_dagger() ? inverse(std::move(result)) : result;
}

}  // namespace Korvo3
