/*
 * Snaps a two-qubit Weyl decomposition onto a special family when its coordinates a, b and c are
 * numerically indistinguishable from that family. specialize() tries the families in a fixed order
 * and runs the method of the first match, which rewrites the coordinates, the before_* and after_*
 * matrices and global_phase in place. The rewriting relies on local gates that commute with, or
 * change sides through, the special interaction: what can pass is taken out of before_* and
 * multiplied into after_*, so that fewer rotations remain.
 */
#include <cmath>
#include <complex>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"

namespace Korvo3 {
namespace {

constexpr double kQuarterPi = M_PI / 4;
constexpr double kHalfPi = M_PI / 2;
// With one coordinate off by x the fidelity is 1 - 0.8 sin² x, so this bound accepts an offset up
// to about 3.5e-5.
constexpr double kClosenessFidelity = 1.0 - 1e-9;

// The kinds' matrices, taken without making a gate; an angle that is not
// finite still goes through the gate, which refuses it.
Eigen::Matrix2cd rx_matrix(double t) {
  return std::isfinite(t) ? GateUnitaryMatrix::RX(t) : Eigen::Matrix2cd(make_rx_gate(t).matrix(false));
}
Eigen::Matrix2cd ry_matrix(double t) {
  return std::isfinite(t) ? GateUnitaryMatrix::RY(t) : Eigen::Matrix2cd(make_ry_gate(t).matrix(false));
}
Eigen::Matrix2cd rz_matrix(double t) {
  return std::isfinite(t) ? GateUnitaryMatrix::RZ(t) : Eigen::Matrix2cd(make_rz_gate(t).matrix(false));
}

// Whether x lies farther than 1e-3 from every multiple of pi/2. The trace
// fidelity below is at most (4 + 16 max(cos² x, sin² x)) / 20 for each of
// the three differences x, so such a difference keeps it below 1 - 7e-7,
// far under the closeness asked: no family that far need be rated. Told
// only where the quarter turns are counted to 1e-10 (a NaN is not far).
bool far_from_quarter_turns(double x) {
  if (!(std::abs(x) < 1e6)) return false;
  const double turns = std::nearbyint(x / kHalfPi);
  return std::abs(x - turns * kHalfPi) > 1e-3;
}

}  // namespace

// Returns 1.0 or 0.0, used as a truth value. Quarter turns count as close only when all three
// coordinates make them: differences of pi/2 in a, b and c give a trace of magnitude 4 and
// fidelity 1, while pi/2 in a alone gives trace 0 and fidelity 0.2.
double TwoQubitWeylDecomposition::_is_close(double ap, double bp, double cp) const {
  const double da = a - ap, db = b - bp, dc = c - cp;
  if (far_from_quarter_turns(da) || far_from_quarter_turns(db) || far_from_quarter_turns(dc)) return 0.0;
  const std::complex<double> trace(4 * std::cos(da) * std::cos(db) * std::cos(dc),
                                   4 * std::sin(da) * std::sin(db) * std::sin(dc));
  const double fidelity = (4 + std::norm(trace)) / 20;
  return fidelity >= kClosenessFidelity ? 1.0 : 0.0;
}

// The parameters hide the fields of the same names, which lets callers pass -c. The result is the
// mean plus a correction that vanishes when one coordinate equals the mean, so (0.3, 0.3, 0.3)
// gives 0.3.
double TwoQubitWeylDecomposition::_closest_partial_swap(double a, double b, double c) const {
  const double m = (a + b + c) / 3;
  const double am = a - m, bm = b - m, cm = c - m;
  const double ab = a - b, bc = b - c, ca = c - a;
  return m + am * bm * cm * (6 + ab * ab + bc * bc * ca * ca) / 18;
}

// Narrow families must be tested before the wider ones that contain them: (0, 0, 0) would also
// pass as a partial swap with x = 0, and (a, 0, 0) as the family with equal b and c.
void TwoQubitWeylDecomposition::specialize() {
  if (_is_close(0, 0, 0)) return IdEquivSpecialize();
  if (_is_close(kQuarterPi, kQuarterPi, kQuarterPi) || _is_close(kQuarterPi, kQuarterPi, -kQuarterPi))
    return SWAPEquivSpecialize();
  const double x = _closest_partial_swap(a, b, c);
  if (_is_close(x, x, x)) return PartialSWAPEquivSpecialize();
  // Negating c folds the line (x, x, -x) onto (x, x, x): for (0.2, 0.2, -0.2) this gives 0.2.
  const double x_flip = _closest_partial_swap(a, b, -c);
  if (_is_close(x_flip, x_flip, -x_flip)) return PartialSWAPFlipEquivSpecialize();
  if (_is_close(a, 0, 0)) return ControlledEquivSpecialize();
  if (_is_close(kQuarterPi, kQuarterPi, c)) return MirrorControlledEquivSpecialize();
  if (_is_close((a + b) / 2, (a + b) / 2, c)) return fSimaabEquivSpecialize();
  if (_is_close(a, (b + c) / 2, (b + c) / 2)) return fSimabbEquivSpecialize();
  if (_is_close(a, (b - c) / 2, -(b - c) / 2)) return fSimabmbEquivSpecialize();
  GeneralSpecialize();
}

// No local gate can be moved through a general interaction, so the decomposition stays as
// computed.
void TwoQubitWeylDecomposition::GeneralSpecialize() {}

// Without an interaction the gates on each qubit simply multiply, the earlier one on the right.
void TwoQubitWeylDecomposition::IdEquivSpecialize() {
  a = b = c = 0;
  after_q1 = after_q1 * before_q1;
  after_q0 = after_q0 * before_q0;
  before_q1 = Eigen::Matrix2cd::Identity();
  before_q0 = Eigen::Matrix2cd::Identity();
}

// A swap exchanges the qubits, so the gate before it on one qubit joins the gate after it on the
// other. The sign of c is read before c is overwritten below.
void TwoQubitWeylDecomposition::SWAPEquivSpecialize() {
  if (c > 0) {
    after_q1 = after_q1 * before_q0;
    after_q0 = after_q0 * before_q1;
  } else {
    // Moving c from -pi/4 to +pi/4 shifts it by pi/2; an ipz() on each qubit and pi/2 of global
    // phase make up for that.
    flipped = true;
    after_q1 = after_q1 * ipz() * before_q0;
    after_q0 = after_q0 * ipz() * before_q1;
    global_phase += kHalfPi;
  }
  a = b = c = kQuarterPi;
  before_q1 = Eigen::Matrix2cd::Identity();
  before_q0 = Eigen::Matrix2cd::Identity();
}

void TwoQubitWeylDecomposition::PartialSWAPEquivSpecialize() {
  const double x = _closest_partial_swap(a, b, c);
  a = b = c = x;
  after_q1 = after_q1 * before_q1;
  after_q0 = after_q0 * before_q1;
  // The same gate on both qubits passes through (x, x, x). Taking before_q1 out of both sides
  // leaves its adjoint times before_q0 here, which must be formed before before_q1 becomes the
  // identity.
  before_q0 = before_q1.adjoint() * before_q0;
  before_q1 = Eigen::Matrix2cd::Identity();
}

void TwoQubitWeylDecomposition::PartialSWAPFlipEquivSpecialize() {
  const double x = _closest_partial_swap(a, b, -c);
  a = b = x;
  c = -x;
  after_q1 = after_q1 * before_q1;
  after_q0 = after_q0 * ipz() * before_q1 * ipz();
  before_q0 = ipz() * before_q1.adjoint() * ipz() * before_q0;
  before_q1 = Eigen::Matrix2cd::Identity();
}

// Only the XX term is left, and X rotations on either qubit commute with it, so the outer rotation
// of each XYX split moves to the after side.
void TwoQubitWeylDecomposition::ControlledEquivSpecialize() {
  b = c = 0;
  const auto [theta_l, phi_l, lambda_l, phase_l] = params_xyx_inner(before_q1);
  const auto [theta_r, phi_r, lambda_r, phase_r] = params_xyx_inner(before_q0);
  global_phase += phase_l + phase_r;
  after_q1 = after_q1 * rx_matrix(phi_l);
  after_q0 = after_q0 * rx_matrix(phi_r);
  before_q1 = ry_matrix(theta_l) * rx_matrix(lambda_l);
  before_q0 = ry_matrix(theta_r) * rx_matrix(lambda_r);
}

// Here c is kept. A Z rotation passes this interaction but comes out on the other qubit, hence
// phi_l from q1 goes to after_q0 and phi_r from q0 to after_q1.
void TwoQubitWeylDecomposition::MirrorControlledEquivSpecialize() {
  a = b = kQuarterPi;
  const auto [theta_l, phi_l, lambda_l, phase_l] = params_zyz_inner(before_q1);
  const auto [theta_r, phi_r, lambda_r, phase_r] = params_zyz_inner(before_q0);
  global_phase += phase_l + phase_r;
  after_q0 = after_q0 * rz_matrix(phi_l);
  after_q1 = after_q1 * rz_matrix(phi_r);
  before_q1 = ry_matrix(theta_l) * rz_matrix(lambda_l);
  before_q0 = ry_matrix(theta_r) * rz_matrix(lambda_r);
}

// With equal a and b only equal Z rotations on both qubits pass. The one from before_q1 is
// therefore applied to both after gates, and before_q0 takes the opposite angle to cancel the
// extra one.
void TwoQubitWeylDecomposition::fSimaabEquivSpecialize() {
  a = b = (a + b) / 2;
  const auto [theta, phi, lambda, phase] = params_zyz_inner(before_q1);
  global_phase += phase;
  after_q0 = after_q0 * rz_matrix(phi);
  after_q1 = after_q1 * rz_matrix(phi);
  before_q1 = ry_matrix(theta) * rz_matrix(lambda);
  before_q0 = rz_matrix(-phi) * before_q0;
}

void TwoQubitWeylDecomposition::fSimabbEquivSpecialize() {
  b = c = (b + c) / 2;
  const auto [theta, phi, lambda, phase] = params_xyx_inner(before_q1);
  global_phase += phase;
  after_q0 = after_q0 * rx_matrix(phi);
  after_q1 = after_q1 * rx_matrix(phi);
  before_q1 = ry_matrix(theta) * rx_matrix(lambda);
  before_q0 = rx_matrix(-phi) * before_q0;
}

void TwoQubitWeylDecomposition::fSimabmbEquivSpecialize() {
  // The new c is taken from the new b, so the order matters: b = 0.21 and c = -0.19 become 0.2 and
  // -0.2.
  b = (b - c) / 2;
  c = -b;
  const auto [theta, phi, lambda, phase] = params_xyx_inner(before_q1);
  global_phase += phase;
  after_q0 = after_q0 * ipz() * rx_matrix(phi) * ipz();
  after_q1 = after_q1 * rx_matrix(phi);
  before_q1 = ry_matrix(theta) * rx_matrix(lambda);
  before_q0 = ipz() * rx_matrix(-phi) * ipz() * before_q0;
}

}  // namespace Korvo3
