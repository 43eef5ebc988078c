/*
 * Builds the gates used in synthesis and turns a 2x2 unitary into four U4 angles; each builder
 * ends in make_gate, which rethrows construction failures through KORVO_THROW.
 */
#include "Transpiler/Decomposition/SynthesisGates.h"

#include <cmath>
#include <complex>
#include <exception>
#include <utility>

#include "Core/RozudavCircuit/ErrorReport.h"

namespace Korvo3 {
namespace {

QGate make(GateType type, std::vector<size_t> targets, std::vector<double> parameters) {
  return make_gate(type, std::move(targets), std::move(parameters));
}

}  // namespace

QGate make_gate(GateType type, std::vector<size_t> targets, std::vector<double> parameters) {
  // Without controls no target can be one of them; every refusal reaches the
  // caller as the builder's std::runtime_error.
  try {
    return QGate(type, std::move(targets), std::move(parameters));
  } catch (const std::exception& e) {
    KORVO_THROW(e.what());
  }
}

// The three rotation builders fix the target at qubit 0.
QGate make_rx_gate(double t) { return make(RX, {0}, {t}); }
QGate make_ry_gate(double t) { return make(RY, {0}, {t}); }
QGate make_rz_gate(double t) { return make(RZ, {0}, {t}); }

QGate make_cz_gate(size_t q0, size_t q1) { return make(CZ, {q0, q1}, {}); }

QGate make_u4_gate(size_t q, const Eigen::Matrix2cd& M) { return make_u4_gate(q, u4_angles(M)); }

// For unitary M the angles satisfy M = e^(i alpha) Rz(beta) Ry(gamma) Rz(delta). Hadamard gives
// {pi/2, 0, pi/2, pi}.
std::array<double, 4> u4_angles(const Eigen::Matrix2cd& M) {
  const std::complex<double> m00 = M(0, 0), m01 = M(0, 1), m10 = M(1, 0), m11 = M(1, 1);
  const double theta_det = std::arg(m00 * m11 - m01 * m10);
  const double alpha = theta_det / 2;
  const double of_11 = std::arg(m11), of_10 = std::arg(m10);
  // The phases of m11 and m10 are alpha + (beta + delta)/2 and alpha + (beta - delta)/2, so their
  // sum and difference isolate beta and delta. A zero entry contributes phase 0.
  const double beta = of_11 + of_10 - theta_det;
  // atan2 on magnitudes keeps gamma in [0, pi] and yields pi when m00 is zero, without dividing.
  const double gamma = 2 * std::atan2(std::abs(m10), std::abs(m00));
  const double delta = of_11 - of_10;
  return {alpha, beta, gamma, delta};
}

QGate make_u4_gate(size_t q, const std::array<double, 4>& angles) {
  return make(U4, {q}, {angles[0], angles[1], angles[2], angles[3]});
}

}  // namespace Korvo3
