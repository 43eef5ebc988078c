#pragma once
// Products and quotients of two coefficients. std::complex<double> takes
// some of them through an intermediate step that overflows although the
// result's parts are finite doubles, (1.2e308 + 1.2e308 i) / (1 + i) for
// one. Its result is kept wherever it is finite; only a non-finite one is
// taken again in long double, whose range holds every product and quotient
// of two doubles, and kept if its parts round to finite doubles. A result
// that overflows either way stays what std::complex gives, so its refusal
// reads as it always has.

#include <cmath>
#include <complex>

namespace Korvo3::HamiltonianPauli {

[[gnu::cold]] std::complex<double> wide_product(std::complex<double> a, std::complex<double> b);
[[gnu::cold]] std::complex<double> wide_quotient(std::complex<double> a, std::complex<double> b);

// a * b. Where both parts are finite these are the parts std::complex gives
// (ac - bd, ad + bc); written out, they stay in registers.
inline std::complex<double> coef_product(std::complex<double> a, std::complex<double> b) {
  const double re = a.real() * b.real() - a.imag() * b.imag();
  const double im = a.real() * b.imag() + a.imag() * b.real();
  if (std::isfinite(re) && std::isfinite(im)) [[likely]]
    return {re, im};
  return wide_product(a, b);
}

// a / b, as std::complex computes it.
inline std::complex<double> coef_quotient(std::complex<double> a, std::complex<double> b) {
  const std::complex<double> narrow = a / b;
  const double re = narrow.real(), im = narrow.imag();
  if (std::isfinite(re) && std::isfinite(im)) [[likely]]
    return {re, im};
  return wide_quotient(a, b);
}

}  // namespace Korvo3::HamiltonianPauli
