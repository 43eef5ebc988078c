#pragma once
// Scaling of complex elements by powers of two. Multiplying by 2^k is exact
// (while no result leaves the normal range), so a norm or a decomposition
// computed on scaled elements and scaled back equals the unscaled one bit for
// bit wherever that one neither overflows nor underflows; and elements near
// either end of the double range are brought near 1 without loss.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Utils/internal/RunsBetweenCheckpoints.h"

namespace Utils {

// Parts [first, last) of `parts` folded into the largest magnitude so far
// and whether one was NaN. Over the parts as one array of doubles, with no
// branch: the loop runs in vector registers.
inline void fold_largest_part(const double* parts, std::ptrdiff_t first, std::ptrdiff_t last, double& largest,
                              bool& nan) {
  for (std::ptrdiff_t k = first; k < last; ++k) {
    const double part = std::abs(parts[k]);
    nan |= part != part;
    largest = part > largest ? part : largest;
  }
}

// The largest magnitude of any real or imaginary part of a dense complex
// matrix or vector; NaN when a part is NaN.
template <class Dense>
double largest_part(const Dense& elements) {
  static_assert(std::is_same_v<typename Dense::Scalar, std::complex<double>>);
  double largest = 0;
  bool nan = false;
  fold_largest_part(reinterpret_cast<const double*>(elements.data()), 0, 2 * elements.size(), largest, nan);
  return nan ? std::numeric_limits<double>::quiet_NaN() : largest;
}

// largest_part of elements stored in one run, read a run of 2^16 elements at
// a time with a checkpoint between two (Core/Cancellation.h): a state's
// construction passes over its amplitudes several times inside a call that
// Ctrl-C ends. The same result: a maximum does not depend on the grouping.
template <class Dense>
double largest_part_between_checkpoints(const Dense& elements) {
  static_assert(std::is_same_v<typename Dense::Scalar, std::complex<double>>);
  const double* const parts = reinterpret_cast<const double*>(elements.data());
  double largest = 0;
  bool nan = false;
  Korvo3::cancellation::runs_between_checkpoints<std::ptrdiff_t>(
      2 * elements.size(), std::ptrdiff_t{2} << 16,
      [&](std::ptrdiff_t first, std::ptrdiff_t last) { fold_largest_part(parts, first, last, largest, nan); });
  return nan ? std::numeric_limits<double>::quiet_NaN() : largest;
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

// Multiplies by 2^exponent as ldexp does, bit for bit: a product by a power
// of two that is a double is rounded once, as ldexp rounds a result below the
// normal range; beyond that range of exponents, ldexp itself. A product
// costs a fraction of ldexp's call, a pass over a matrix of a side of 1024 some
// 10 ms less.
class PowerOfTwoScaler {
 public:
  explicit PowerOfTwoScaler(int exponent)
      : m_exponent(exponent),
        m_by_product(exponent >= std::numeric_limits<double>::min_exponent - 1 &&
                     exponent < std::numeric_limits<double>::max_exponent),
        m_factor(m_by_product ? std::ldexp(1.0, exponent) : 1.0) {}
  std::complex<double> operator()(std::complex<double> value) const {
    return m_by_product ? std::complex<double>(value.real() * m_factor, value.imag() * m_factor)
                        : scaled_by_power_of_two(value, m_exponent);
  }

 private:
  int m_exponent;
  bool m_by_product;
  double m_factor;
};

// The scaled elements, unevaluated, for the caller to store where it needs.
template <class Dense>
auto power_of_two_scaling(const Dense& elements, int exponent) {
  return elements.unaryExpr(PowerOfTwoScaler(exponent));
}

template <class Dense>
Dense scaled_by_power_of_two(const Dense& elements, int exponent) {
  return power_of_two_scaling(elements, exponent);
}

}  // namespace Utils
