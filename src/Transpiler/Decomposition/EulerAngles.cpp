/*
 * Splits a 2x2 unitary into Z-Y-Z or X-Y-X rotation angles and a global phase, returned as (theta,
 * phi, lambda, phase); the second form is the first applied after a change of basis.
 */
#include "Transpiler/Decomposition/EulerAngles.h"

#include <cmath>
#include <complex>

namespace Korvo3 {

// std::arg of 0 is 0, which is what makes the angles of X come out as (pi, -pi, 0, pi/2).
std::array<double, 4> params_zyz_inner(const Eigen::Matrix2cd& M) {
  const std::complex<double> det = M(0, 0) * M(1, 1) - M(0, 1) * M(1, 0);
  const double theta = 2 * std::atan2(std::abs(M(1, 0)), std::abs(M(0, 0)));
  const double of_det = std::arg(det), of_11 = std::arg(M(1, 1)), of_10 = std::arg(M(1, 0));
  // Entry (1,1) has argument phase + (phi + lambda) / 2 and entry (1,0) phase + (phi - lambda) /
  // 2, so their sum less 2 * phase leaves phi.
  const double phi = of_11 + of_10 - of_det;
  const double lambda = of_11 - of_10;
  return {theta, phi, lambda, of_det / 2};
}

std::array<double, 4> params_xyx_inner(const Eigen::Matrix2cd& M) {
  const std::complex<double> m00 = M(0, 0), m01 = M(0, 1), m10 = M(1, 0), m11 = M(1, 1);
  Eigen::Matrix2cd z;
  // Conjugating by Hadamard turns X rotations into Z rotations but reverses Y.
  z << (m00 + m01 + m10 + m11) / 2.0, (m00 - m01 + m10 - m11) / 2.0, (m00 + m01 - m10 - m11) / 2.0,
      (m00 - m01 - m10 + m11) / 2.0;
  const auto [theta, phi, lambda, phase] = params_zyz_inner(z);
  // Shifting phi and lambda by pi, modulo 2 pi, undoes the reversed Y; half the total shift goes
  // into the phase, since a 2 pi turn is -1.
  const double new_phi = std::fmod(phi + M_PI + M_PI, 2 * M_PI) - M_PI;
  const double new_lambda = std::fmod(M_PI + lambda + M_PI, 2 * M_PI) - M_PI;
  return {theta, new_phi, new_lambda, phase + (new_phi + new_lambda - phi - lambda) / 2};
}

Eigen::MatrixXcd rz_array(double t) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(2, 2);
  m(0, 0) = std::polar(1.0, -t / 2);
  m(1, 1) = std::polar(1.0, t / 2);
  return m;
}

}  // namespace Korvo3

double mod(double x, double y) {
  // fmod keeps the sign of x: mod(-1, 3) gets -1 here and returns 2.
  const double r = std::fmod(x, y);
  return r < 0 ? r + y : r;
}

Eigen::ArrayXd modArray(const Eigen::ArrayXd& values, double x) {
  Eigen::ArrayXd result(values.size());
  for (Eigen::Index k = 0; k < values.size(); ++k)
    result(k) = std::fma(-std::floor(values(k) / x), x, values(k));
  return result;
}
