#pragma once
// Scaling of complex elements by powers of two. Multiplying by 2^k is exact
// (while no result leaves the normal range), so a norm or a decomposition
// computed on scaled elements and scaled back equals the unscaled one bit for
// bit wherever that one neither overflows nor underflows.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3::RozudavInformation {

// The largest magnitude of any real or imaginary part; NaN when a part is NaN.
inline double largest_part(const Eigen::MatrixXcd& elements) {
  double largest = 0;
  for (Eigen::Index k = 0; k < elements.size(); ++k) {
    const std::complex<double> value = elements.data()[k];
    if (std::isnan(value.real()) || std::isnan(value.imag())) return std::numeric_limits<double>::quiet_NaN();
    largest = std::max({largest, std::abs(value.real()), std::abs(value.imag())});
  }
  return largest;
}

// e with the largest part in [2^(e-1), 2^e); 0 when every part is 0 or any
// part is not finite (scaling cannot help those).
inline int largest_part_exponent(const Eigen::MatrixXcd& elements) {
  const double largest = largest_part(elements);
  if (largest == 0 || !std::isfinite(largest)) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return exponent;
}

inline std::complex<double> scaled_by_power_of_two(std::complex<double> value, int exponent) {
  return {std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent)};
}

inline Eigen::MatrixXcd scaled_by_power_of_two(const Eigen::MatrixXcd& elements, int exponent) {
  return elements.unaryExpr([exponent](std::complex<double> value) { return scaled_by_power_of_two(value, exponent); });
}

}  // namespace Korvo3::RozudavInformation
