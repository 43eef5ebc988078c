#include "CoefficientArithmetic.h"

#include <limits>

namespace Korvo3::HamiltonianPauli {

namespace {

using Wide = std::complex<long double>;

// Products of two doubles, subnormal ones included, and sums of two such,
// lie inside long double's normal range.
static_assert(std::numeric_limits<long double>::max_exponent > 2 * std::numeric_limits<double>::max_exponent + 1 &&
                  std::numeric_limits<long double>::min_exponent <
                      2 * (std::numeric_limits<double>::min_exponent - std::numeric_limits<double>::digits),
              "coefficient arithmetic needs a long double wider in range than double");

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// The wide result rounded part by part, or the narrow one if a part of it
// overflows (or an operand was not finite to begin with).
std::complex<double> narrowed(std::complex<double> a, std::complex<double> b, Wide wide,
                              std::complex<double> narrow) {
  if (!finite(a) || !finite(b)) return narrow;
  const std::complex<double> rounded(double(wide.real()), double(wide.imag()));
  return finite(rounded) ? rounded : narrow;
}

}  // namespace

std::complex<double> wide_product(std::complex<double> a, std::complex<double> b) {
  return narrowed(a, b, Wide(a) * Wide(b), a * b);
}

std::complex<double> wide_quotient(std::complex<double> a, std::complex<double> b) {
  return narrowed(a, b, Wide(a) / Wide(b), a / b);
}

}  // namespace Korvo3::HamiltonianPauli
