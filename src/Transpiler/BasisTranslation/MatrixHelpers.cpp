#include "Transpiler/BasisTranslation/MatrixHelpers.h"

#include <cmath>
#include <complex>

namespace Korvo3 {

std::array<double, 4> u4_parameters(const Eigen::Matrix2cd& m) {
  const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const double alpha = std::arg(det) / 2;
  const double beta = std::arg(m(1, 1)) + std::arg(m(1, 0)) - std::arg(det);
  const double gamma = 2 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0)));
  const double delta = std::arg(m(1, 1)) - std::arg(m(1, 0));
  return {alpha, beta, gamma, delta};
}

QGate matrix_to_u4_gate(uint64_t qubit, const Eigen::Matrix2cd& m) {
  const std::array<double, 4> p = u4_parameters(m);
  return QGateImplementation::getInstance().implement(U4, {static_cast<size_t>(qubit)}, {}, {p[0], p[1], p[2], p[3]});
}

QGate matrix_to_u3_gate(uint64_t qubit, const Eigen::Matrix2cd& m) {
  const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const std::complex<double> scale = (det.imag() == 0 && det.real() > 0)
                                         ? std::complex<double>(std::pow(det.real(), -0.5))
                                         : std::exp(-0.5 * std::log(det));
  const Eigen::Matrix2cd s = scale * m;
  const double theta = 2 * std::atan2(std::abs(s(1, 0)), std::abs(s(0, 0)));
  const double phi = std::arg(s(1, 1)) + std::arg(s(1, 0));
  const double lambda = std::arg(s(1, 1)) - std::arg(s(1, 0));
  return QGateImplementation::getInstance().implement(U3, {static_cast<size_t>(qubit)}, {}, {theta, phi, lambda});
}

}  // namespace Korvo3
