#pragma once
// Scaling of complex elements by powers of two. Multiplying by 2^k is exact
// (while no result leaves the normal range), so a norm or a decomposition
// computed on scaled elements and scaled back equals the unscaled one bit for
// bit wherever that one neither overflows nor underflows; and elements near
// either end of the double range are brought near 1 without loss.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

// The largest magnitude of any real or imaginary part of a dense complex
// matrix or vector; NaN when a part is NaN.
template <class Dense>
double largest_part(const Dense& elements) {
  double largest = 0;
  for (Eigen::Index k = 0; k < elements.size(); ++k) {
    const std::complex<double> value = elements.data()[k];
    if (std::isnan(value.real()) || std::isnan(value.imag())) return std::numeric_limits<double>::quiet_NaN();
    largest = std::max({largest, std::abs(value.real()), std::abs(value.imag())});
  }
  return largest;
}

// e with `largest` in [2^(e-1), 2^e); 0 when it is 0 or not finite (scaling
// cannot help those).
inline int power_of_two_exponent(double largest) {
  if (largest == 0 || !std::isfinite(largest)) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return exponent;
}

template <class Dense>
int largest_part_exponent(const Dense& elements) {
  return power_of_two_exponent(largest_part(elements));
}

inline std::complex<double> scaled_by_power_of_two(std::complex<double> value, int exponent) {
  return {std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent)};
}

// The scaled elements, unevaluated, for the caller to store where it needs.
template <class Dense>
auto power_of_two_scaling(const Dense& elements, int exponent) {
  return elements.unaryExpr([exponent](std::complex<double> value) { return scaled_by_power_of_two(value, exponent); });
}

template <class Dense>
Dense scaled_by_power_of_two(const Dense& elements, int exponent) {
  return power_of_two_scaling(elements, exponent);
}

}  // namespace Utils
