/*
 * Rewrites single-qubit gates as short lists of other single-qubit gates. A rule has read_gate
 * check the kind, qubit count and parameter count, then builds its SpecList in circuit order, so
 * the first entry acts first and is the rightmost matrix factor. Rules that reach a free angle
 * with RZ and quarter turns split on the wrapped angle, to spend fewer gates at multiples of pi/2.
 * The QGate overloads at the end convert with spec_of, run the rule of the same name and convert
 * back with gates_of. Several results equal the source only up to a global phase, which is
 * harmless for a gate standing alone but not for one put under a control.
 */
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/GateType.h"
#include "RuleSupport.h"
#include "SpecRules.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"

// fmod keeps the sign of its argument, so -pi/2 stays -pi/2 until the added turn makes it 3*pi/2,
// while 5*pi gives pi. A tiny negative input such as -1e-20 rounds to 2*pi itself, so the upper
// end can be reached. An infinite or NaN angle gives NaN, which fails the near() tests and ends in
// the general case of a rule.
double normalize_angle(double angle) {
  const double two_pi = 2 * Korvo3::rules::kPi;
  double rest = std::fmod(angle, two_pi);
  if (rest < 0) rest += two_pi;
  return rest;
}

namespace Korvo3 {
namespace rules {

// The checks run in the order kind, qubits, parameters, and the first that fails throws. Rules
// index in.p without a bounds check, so the parameter_count they pass here must cover the highest
// index they read.
RuleInput read_gate(const GateSpec& gate, const char* rule, std::initializer_list<GateType> kinds,
                    size_t qubit_count, size_t parameter_count) {
  const auto fail = [&](const std::string& why) {
    throw std::invalid_argument(std::string(rule) + ": " + why);
  };
  bool known = false;
  for (GateType kind : kinds) known = known || kind == gate.kind;
  if (!known) fail("gate kind " + std::to_string(static_cast<int>(gate.kind)) + " is not handled");
  RuleInput in;
  const size_t count = gate.qubit_count;
  if (count != qubit_count)
    fail("expects " + std::to_string(qubit_count) + " qubit(s), the gate has " + std::to_string(count));
  // Extra parameters are accepted; only too few are an error.
  if (gate.parameter_count < parameter_count)
    fail("expects " + std::to_string(parameter_count) + " parameter(s), the gate has " +
         std::to_string(gate.parameter_count));
  // q and a are the same qubit under two names, for single-qubit and two-qubit rules; b stays 0
  // when there is no second qubit.
  in.q = in.a = gate.q[0];
  if (count > 1) in.b = gate.q[1];
  // parameter_count is the gate's own count and may exceed the four values a GateSpec keeps, so
  // the cap holds the copy inside both arrays and lets Angles::at refuse an index past them.
  in.p.n = std::min<size_t>(gate.parameter_count, 4);
  std::copy(gate.p, gate.p + in.p.n, in.p.v);
  in.kind = gate.kind;
  return in;
}

namespace {

// The tolerance is absolute, in radians, and does not wrap: 2*pi - 1e-9 is not near 0. Such an
// angle takes the general case, which is longer but still right.
bool near(double angle, double target) { return std::fabs(angle - target) < 1e-6; }

// The three U3 rules differ only in their quarter turn Q and half turn H2.
template <class Quarter, class Half>
SpecList u3_cases(size_t q, double theta, double phi, double lambda, Quarter quarter, Half half) {
  // Wrapping theta by a full turn flips only the overall sign of a U3, and wrapping phi or lambda
  // changes nothing, so the cases may be chosen on the wrapped values.
  const double t = normalize_angle(theta), f = normalize_angle(phi), l = normalize_angle(lambda);
  // Without a theta turn U3 is diagonal, and phi and lambda merge into one RZ.
  if (near(t, 0)) return {gate1(RZ, q, {l + f})};
  // One quarter turn is enough here. A Hadamard, U3(pi/2, 0, pi), gives RZ(pi/2), quarter,
  // RZ(pi/2), the same list as translate_h_to_RZ_X1.
  if (near(t, kPi / 2)) return {gate1(RZ, q, {l - kPi / 2}), quarter(), gate1(RZ, q, {f + kPi / 2})};
  if (near(t, kPi)) return {gate1(RZ, q, {l}), half(), gate1(RZ, q, {f + kPi})};
  // This is a quarter turn backwards, made from the forward one by moving the two RZ angles by pi
  // in opposite directions compared with the pi/2 case: theta = -pi/2 wraps to 3*pi/2 and lands
  // here.
  if (near(t, 3 * kPi / 2)) return {gate1(RZ, q, {l + kPi / 2}), quarter(), gate1(RZ, q, {f - kPi / 2})};
  // The general form: two quarter turns with theta + pi between them. For theta = pi/3 the middle
  // RZ turns by 4*pi/3.
  return {gate1(RZ, q, {l}), quarter(), gate1(RZ, q, {t + kPi}), quarter(), gate1(RZ, q, {f + kPi})};
}

// The half turn comes out as one X gate, not as two X1, so the result for theta = pi holds a kind
// besides RZ and X1.
SpecList u3_to_x1_rz(size_t q, double theta, double phi, double lambda) {
  return u3_cases(q, theta, phi, lambda, [q] { return gate1(X1, q); }, [q] { return gate1(X, q); });
}

}  // namespace

SpecList translate_h_to_u2(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_h_to_u2", {H}, 1, 0);
  return {gate1(U2, in.q, {0, kPi})};
}
// U4 takes its angles as phase, phi, theta, lambda, so theta moves from slot 0 to slot 2. The
// phase is set to 0, which drops the phase a U3 has relative to that form.
SpecList translate_u3_to_u4(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u3_to_u4", {U3}, 1, 3);
  return {gate1(U4, in.q, {0, in.p[1], in.p[0], in.p[2]})};
}
SpecList translate_h_to_RZ_X1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_h_to_RZ_X1", {H}, 1, 0);
  return {gate1(RZ, in.q, {kPi / 2}), gate1(X1, in.q), gate1(RZ, in.q, {kPi / 2})};
}
// RZ(t) is the phase gate of angle t times exp(-i t/2), so S, T and P become an RZ of the same
// angle up to a global phase.
SpecList translate_s_to_RZ(const GateSpec& gate) {
  return {gate1(RZ, read_gate(gate, "translate_s_to_RZ", {S}, 1, 0).q, {kPi / 2})};
}
SpecList translate_t_to_RZ(const GateSpec& gate) {
  return {gate1(RZ, read_gate(gate, "translate_t_to_RZ", {T}, 1, 0).q, {kPi / 4})};
}
SpecList translate_p_to_RZ(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_p_to_RZ", {P}, 1, 1);
  return {gate1(RZ, in.q, {in.p[0]})};
}
SpecList translate_x_to_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_x_to_x1", {X}, 1, 0);
  return {gate1(X1, in.q), gate1(X1, in.q)};
}
// The RZ is a Z and the two X1 make an X; Z first and then X is Y up to phase.
SpecList translate_y_to_x1_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_y_to_x1_rz", {Y}, 1, 0);
  return {gate1(RZ, in.q, {-kPi}), gate1(X1, in.q), gate1(X1, in.q)};
}
// -pi and pi would differ only in the overall sign.
SpecList translate_z_to_rz(const GateSpec& gate) {
  return {gate1(RZ, read_gate(gate, "translate_z_to_rz", {Z}, 1, 0).q, {-kPi})};
}
// The identity stays as one gate of angle 0 instead of vanishing, unlike a zero RX or RY below.
SpecList translate_i_to_u1(const GateSpec& gate) {
  return {gate1(U1, read_gate(gate, "translate_i_to_u1", {I}, 1, 0).q, {0})};
}
// With its second angle 0, RPHI turns about X, so it can serve as both the quarter and the half
// turn.
SpecList translate_u3_to_rphi_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u3_to_rphi_rz", {U3}, 1, 3);
  const size_t q = in.q;
  return u3_cases(
      q, in.p[0], in.p[1], in.p[2], [q] { return gate1(RPHI, q, {kPi / 2, 0}); },
      [q] { return gate1(RPHI, q, {kPi, 0}); });
}
// The RZ pair turns the X axis onto Y, which makes the X1 between them a quarter turn about Y.
SpecList translate_y1_to_rz_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_y1_to_rz_x1", {Y1}, 1, 0);
  return {gate1(RZ, in.q, {-kPi / 2}), gate1(X1, in.q), gate1(RZ, in.q, {kPi / 2})};
}
SpecList translate_z1_to_rz(const GateSpec& gate) {
  return {gate1(RZ, read_gate(gate, "translate_z1_to_rz", {Z1}, 1, 0).q, {kPi / 2})};
}
SpecList translate_rx_to_rz_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rx_to_rz_x1", {RX}, 1, 1);
  const size_t q = in.q;
  const double t = normalize_angle(in.p[0]);
  // A zero turn gives an empty list, so whoever uses the result must accept a gate that is
  // replaced by nothing.
  if (near(t, 0)) return {};
  if (near(t, kPi / 2)) return {gate1(X1, q)};
  if (near(t, kPi)) return {gate1(X1, q), gate1(X1, q)};
  // A Z on either side reverses a turn about X, so this is RX(-pi/2), equal to RX(3*pi/2) up to
  // sign.
  if (near(t, 3 * kPi / 2)) return {gate1(RZ, q, {-kPi}), gate1(X1, q), gate1(RZ, q, {-kPi})};
  // The general form of u3_cases for RX(t) = U3(t, -pi/2, pi/2): phi wraps to 3*pi/2, and adding
  // pi gives the closing 5*pi/2.
  return {gate1(RZ, q, {kPi / 2}), gate1(X1, q), gate1(RZ, q, {t + kPi}), gate1(X1, q), gate1(RZ, q, {5 * kPi / 2})};
}
SpecList translate_ry_to_rz_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_ry_to_rz_x1", {RY}, 1, 1);
  const size_t q = in.q;
  const double t = normalize_angle(in.p[0]);
  if (near(t, 0)) return {};
  if (near(t, kPi / 2)) return {gate1(RZ, q, {-kPi / 2}), gate1(X1, q), gate1(RZ, q, {kPi / 2})};
  if (near(t, kPi)) return {gate1(RZ, q, {-kPi}), gate1(X1, q), gate1(X1, q)};
  if (near(t, 3 * kPi / 2)) return {gate1(RZ, q, {kPi / 2}), gate1(X1, q), gate1(RZ, q, {-kPi / 2})};
  // Four gates do here, as the opening RZ(-pi) and the middle pi - t leave nothing for a closing
  // RZ to correct. For t = pi/3 the middle angle is 2*pi/3.
  return {gate1(RZ, q, {-kPi}), gate1(X1, q), gate1(RZ, q, {kPi - t}), gate1(X1, q)};
}
}  // namespace rules

using namespace rules;

// Reads the gate's matrix, so it stays on gates.
std::vector<QGate> translate_rphi_to_u3(const QGate& gate) {
  // The parameters are only counted here; the three U3 angles come from the matrix below.
  auto in = read_gate(spec_of(gate), "translate_rphi_to_u3", {RPHI}, 1, 2);
  const Eigen::MatrixXcd m = gate.matrix(false);
  // Dividing by a square root of the determinant makes it 1. Either root will do: the other one
  // negates v, which moves both arguments below by pi and phi and lambda by whole turns at most.
  const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const std::complex<double> scale = (det.imag() == 0 && det.real() > 0)
                                         ? std::complex<double>(std::pow(det.real(), -0.5))
                                         : std::exp(-0.5 * std::log(det));
  const Eigen::MatrixXcd v = scale * m;
  // With determinant 1, the lower right entry of a U3 has argument (phi + lambda)/2 and the lower
  // left (phi - lambda)/2, so their sum is phi and their difference lambda. Theta comes from
  // magnitudes alone and lies in 0 to pi.
  const double of_11 = std::arg(v(1, 1)), of_10 = std::arg(v(1, 0));
  return {gate_of(gate1(U3, in.q, {2 * std::atan2(std::abs(v(1, 0)), std::abs(v(0, 0))), of_11 + of_10, of_11 - of_10}))};
}

namespace rules {
SpecList translate_rz_to_u1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rz_to_u1", {RZ}, 1, 1);
  return {gate1(U1, in.q, {in.p[0]})};
}
SpecList translate_z_to_u1(const GateSpec& gate) {
  return {gate1(U1, read_gate(gate, "translate_z_to_u1", {Z}, 1, 0).q, {kPi})};
}
SpecList translate_t_to_u1(const GateSpec& gate) {
  return {gate1(U1, read_gate(gate, "translate_t_to_u1", {T}, 1, 0).q, {kPi / 4})};
}
SpecList translate_p_to_u1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_p_to_u1", {P}, 1, 1);
  return {gate1(U1, in.q, {in.p[0]})};
}
SpecList translate_s_to_u1(const GateSpec& gate) {
  return {gate1(U1, read_gate(gate, "translate_s_to_u1", {S}, 1, 0).q, {kPi / 2})};
}
// Theta and phi are 0, which leaves diag(1, exp(i lambda)), so this one keeps the phase exactly.
SpecList translate_u1_to_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u1_to_u3", {U1}, 1, 1);
  return {gate1(U3, in.q, {0, 0, in.p[0]})};
}
SpecList translate_u2_to_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u2_to_u3", {U2}, 1, 2);
  return {gate1(U3, in.q, {kPi / 2, in.p[0], in.p[1]})};
}
// Undoes the slot order of translate_u3_to_u4. p[0] is left out because it sets only the overall
// phase.
SpecList translate_u4_to_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u4_to_u3", {U4}, 1, 4);
  return {gate1(U3, in.q, {in.p[2], in.p[1], in.p[3]})};
}
SpecList translate_y_to_u3(const GateSpec& gate) {
  return {gate1(U3, read_gate(gate, "translate_y_to_u3", {Y}, 1, 0).q, {kPi, kPi / 2, kPi / 2})};
}
SpecList translate_ry_to_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_ry_to_u3", {RY}, 1, 1);
  return {gate1(U3, in.q, {in.p[0], 0, 0})};
}
SpecList translate_x_to_u3(const GateSpec& gate) {
  return {gate1(U3, read_gate(gate, "translate_x_to_u3", {X}, 1, 0).q, {kPi, 0, kPi})};
}
// The phi and lambda of -pi/2 and pi/2 turn the real off-diagonal entries of a U3 into the -i
// sin(theta/2) of an RX.
SpecList translate_rx_to_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rx_to_u3", {RX}, 1, 1);
  return {gate1(U3, in.q, {in.p[0], -kPi / 2, kPi / 2})};
}
SpecList translate_x_to_rx(const GateSpec& gate) {
  return {gate1(RX, read_gate(gate, "translate_x_to_rx", {X}, 1, 0).q, {kPi})};
}
SpecList translate_x1_to_rx(const GateSpec& gate) {
  return {gate1(RX, read_gate(gate, "translate_x1_to_rx", {X1}, 1, 0).q, {kPi / 2})};
}
SpecList translate_y_to_ry(const GateSpec& gate) {
  return {gate1(RY, read_gate(gate, "translate_y_to_ry", {Y}, 1, 0).q, {kPi})};
}
// The order matters: RY(pi/2) first and then the half turn about X gives a Hadamard up to phase.
SpecList translate_h_to_rx_ry(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_h_to_rx_ry", {H}, 1, 0);
  return {gate1(RY, in.q, {kPi / 2}), gate1(RX, in.q, {kPi})};
}
SpecList translate_u3_to_rx_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u3_to_rx_rz", {U3}, 1, 3);
  const size_t q = in.q;
  return u3_cases(
      q, in.p[0], in.p[1], in.p[2], [q] { return gate1(RX, q, {kPi / 2}); }, [q] { return gate1(RX, q, {kPi}); });
}
SpecList translate_u3_to_x1_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u3_to_x1_rz", {U3}, 1, 3);
  return u3_to_x1_rz(in.q, in.p[0], in.p[1], in.p[2]);
}
// Picks the same slots as translate_u4_to_u3 and goes straight to the shared U3 form, saving a
// step through a U3 gate.
SpecList translate_u4_to_x1_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_u4_to_x1_rz", {U4}, 1, 4);
  return u3_to_x1_rz(in.q, in.p[2], in.p[1], in.p[3]);
}
SpecList translate_x1_to_rphi(const GateSpec& gate) {
  return {gate1(RPHI, read_gate(gate, "translate_x1_to_rphi", {X1}, 1, 0).q, {kPi / 2, 0})};
}

}  // namespace rules

// The rules on gates, as the equivalence library and callers hold them.
std::vector<QGate> translate_h_to_u2(const QGate& gate) { return gates_of(rules::translate_h_to_u2(spec_of(gate))); }
// Real gates are built only after a rule has finished, so one that throws leaves none behind.
// spec_of drops the dagger flag, so the lists stand for the gate without it.
std::vector<QGate> translate_u3_to_u4(const QGate& gate) { return gates_of(rules::translate_u3_to_u4(spec_of(gate))); }
std::vector<QGate> translate_h_to_RZ_X1(const QGate& gate) { return gates_of(rules::translate_h_to_RZ_X1(spec_of(gate))); }
std::vector<QGate> translate_s_to_RZ(const QGate& gate) { return gates_of(rules::translate_s_to_RZ(spec_of(gate))); }
std::vector<QGate> translate_t_to_RZ(const QGate& gate) { return gates_of(rules::translate_t_to_RZ(spec_of(gate))); }
std::vector<QGate> translate_p_to_RZ(const QGate& gate) { return gates_of(rules::translate_p_to_RZ(spec_of(gate))); }
std::vector<QGate> translate_x_to_x1(const QGate& gate) { return gates_of(rules::translate_x_to_x1(spec_of(gate))); }
std::vector<QGate> translate_y_to_x1_rz(const QGate& gate) { return gates_of(rules::translate_y_to_x1_rz(spec_of(gate))); }
std::vector<QGate> translate_z_to_rz(const QGate& gate) { return gates_of(rules::translate_z_to_rz(spec_of(gate))); }
std::vector<QGate> translate_i_to_u1(const QGate& gate) { return gates_of(rules::translate_i_to_u1(spec_of(gate))); }
std::vector<QGate> translate_u3_to_rphi_rz(const QGate& gate) { return gates_of(rules::translate_u3_to_rphi_rz(spec_of(gate))); }
std::vector<QGate> translate_y1_to_rz_x1(const QGate& gate) { return gates_of(rules::translate_y1_to_rz_x1(spec_of(gate))); }
std::vector<QGate> translate_z1_to_rz(const QGate& gate) { return gates_of(rules::translate_z1_to_rz(spec_of(gate))); }
// This vector and the RY one below are empty for a zero angle, so their first element must not be
// taken unchecked.
std::vector<QGate> translate_rx_to_rz_x1(const QGate& gate) { return gates_of(rules::translate_rx_to_rz_x1(spec_of(gate))); }
std::vector<QGate> translate_ry_to_rz_x1(const QGate& gate) { return gates_of(rules::translate_ry_to_rz_x1(spec_of(gate))); }
std::vector<QGate> translate_rz_to_u1(const QGate& gate) { return gates_of(rules::translate_rz_to_u1(spec_of(gate))); }
std::vector<QGate> translate_z_to_u1(const QGate& gate) { return gates_of(rules::translate_z_to_u1(spec_of(gate))); }
std::vector<QGate> translate_t_to_u1(const QGate& gate) { return gates_of(rules::translate_t_to_u1(spec_of(gate))); }
std::vector<QGate> translate_p_to_u1(const QGate& gate) { return gates_of(rules::translate_p_to_u1(spec_of(gate))); }
std::vector<QGate> translate_s_to_u1(const QGate& gate) { return gates_of(rules::translate_s_to_u1(spec_of(gate))); }
std::vector<QGate> translate_u1_to_u3(const QGate& gate) { return gates_of(rules::translate_u1_to_u3(spec_of(gate))); }
std::vector<QGate> translate_u2_to_u3(const QGate& gate) { return gates_of(rules::translate_u2_to_u3(spec_of(gate))); }
std::vector<QGate> translate_u4_to_u3(const QGate& gate) { return gates_of(rules::translate_u4_to_u3(spec_of(gate))); }
std::vector<QGate> translate_y_to_u3(const QGate& gate) { return gates_of(rules::translate_y_to_u3(spec_of(gate))); }
std::vector<QGate> translate_ry_to_u3(const QGate& gate) { return gates_of(rules::translate_ry_to_u3(spec_of(gate))); }
std::vector<QGate> translate_x_to_u3(const QGate& gate) { return gates_of(rules::translate_x_to_u3(spec_of(gate))); }
std::vector<QGate> translate_rx_to_u3(const QGate& gate) { return gates_of(rules::translate_rx_to_u3(spec_of(gate))); }
std::vector<QGate> translate_x_to_rx(const QGate& gate) { return gates_of(rules::translate_x_to_rx(spec_of(gate))); }
std::vector<QGate> translate_x1_to_rx(const QGate& gate) { return gates_of(rules::translate_x1_to_rx(spec_of(gate))); }
std::vector<QGate> translate_y_to_ry(const QGate& gate) { return gates_of(rules::translate_y_to_ry(spec_of(gate))); }
std::vector<QGate> translate_h_to_rx_ry(const QGate& gate) { return gates_of(rules::translate_h_to_rx_ry(spec_of(gate))); }
std::vector<QGate> translate_u3_to_rx_rz(const QGate& gate) { return gates_of(rules::translate_u3_to_rx_rz(spec_of(gate))); }
std::vector<QGate> translate_u3_to_x1_rz(const QGate& gate) { return gates_of(rules::translate_u3_to_x1_rz(spec_of(gate))); }
std::vector<QGate> translate_u4_to_x1_rz(const QGate& gate) { return gates_of(rules::translate_u4_to_x1_rz(spec_of(gate))); }
std::vector<QGate> translate_x1_to_rphi(const QGate& gate) { return gates_of(rules::translate_x1_to_rphi(spec_of(gate))); }
}  // namespace Korvo3
