/*
 * Recovers gate angles from a 2x2 unitary by reading the phases and magnitudes of its entries. The
 * U4 form keeps the global phase as its first angle, while the U3 form scales it out first.
 * Neither checks that its input is unitary.
 */
#include "Transpiler/BasisTranslation/MatrixHelpers.h"

#include <cmath>
#include <complex>

namespace Korvo3 {

std::array<double, 4> u4_parameters(const Eigen::Matrix2cd& m) {
  const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  // Each angle once: the compiler may not merge calls that could set errno,
  // and every merged run of a translation comes through here.
  const double of_det = std::arg(det), of_11 = std::arg(m(1, 1)), of_10 = std::arg(m(1, 0));
  const double alpha = of_det / 2;
  // The two phases add up to twice alpha plus beta, so of_det is taken off. X has det -1 and gives
  // pi/2, -pi, pi, 0.
  const double beta = of_11 + of_10 - of_det;
  const double gamma = 2 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0)));
  const double delta = of_11 - of_10;
  return {alpha, beta, gamma, delta};
}

QGate matrix_to_u4_gate(uint64_t qubit, const Eigen::Matrix2cd& m) {
  const std::array<double, 4> p = u4_parameters(m);
  return QGateImplementation::getInstance().implement(U4, {static_cast<size_t>(qubit)}, {}, {p[0], p[1], p[2], p[3]});
}

QGate matrix_to_u3_gate(uint64_t qubit, const Eigen::Matrix2cd& m) {
  const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  // Scaling to determinant 1 lets the phases of the lower row alone fix phi and lambda; a positive
  // real det needs no complex logarithm.
  const std::complex<double> scale = (det.imag() == 0 && det.real() > 0)
                                         ? std::complex<double>(std::pow(det.real(), -0.5))
                                         : std::exp(-0.5 * std::log(det));
  const Eigen::Matrix2cd s = scale * m;
  const double theta = 2 * std::atan2(std::abs(s(1, 0)), std::abs(s(0, 0)));
  const double of_11 = std::arg(s(1, 1)), of_10 = std::arg(s(1, 0));
  const double phi = of_11 + of_10;
  const double lambda = of_11 - of_10;
  return QGateImplementation::getInstance().implement(U3, {static_cast<size_t>(qubit)}, {}, {theta, phi, lambda});
}

}  // namespace Korvo3
