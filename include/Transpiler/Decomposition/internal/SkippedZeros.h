#pragma once
// Entries of small complex products read with the terms that a factor's
// known zeros make left out. Such a term is a signed zero where the other
// factor is finite, and zero terms change no bit of a sum whose parts come
// out neither zero (their sign would depend on the zero terms) nor infinite
// nor NaN: there the shorter sum, its other terms added in the same order,
// is the full product's own entry. Elsewhere the caller takes the full sum.

#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Core>

namespace Korvo3::synthesis {

// a b from the four real products, as Eigen's complex products round it.
// Nothing is fused into multiply-adds: the build targets no FMA unit, and
// the full products' entries would be read off other roundings if it did.
inline std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Whether a sum that left zero terms out is the full one's to the last bit.
inline bool settled(std::complex<double> z) {
  const auto part = [](double x) {
    const double size = std::abs(x);
    return size > 0 && size < std::numeric_limits<double>::infinity();
  };
  return part(z.real()) && part(z.imag());
}

// settled for every entry, read as whole packets: a part that is infinite
// or NaN makes the sum of the parts times zero NaN, and the least modulus is
// then taken among finite parts. Where this holds of a product read from
// some of its terms, the factors were also finite: an infinite or NaN part
// reaches every entry it is a term of.
inline bool all_settled(const Eigen::Matrix4cd& m) {
  const auto parts = Eigen::Map<const Eigen::Array<double, 32, 1>>(reinterpret_cast<const double*>(m.data()));
  return (parts * 0.0).sum() == 0 && parts.abs().minCoeff() > 0;
}

}  // namespace Korvo3::synthesis
