#include "Utils/internal/BinomialDraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace Korvo3::internal::binomial_detail {

double stirling_tail(double k) {
  // Below 10 the series is not yet exact to rounding: the remainders there,
  // from log k! = log Gamma(k + 1).
  static constexpr std::array<double, 10> kSmall = {
      0.08106146679532726, 0.04134069595540929, 0.02767792568499834, 0.02079067210376509,
      0.01664469118982119, 0.01387612882307075, 0.01189670994589177, 0.01041126526197209,
      0.009255462182712733, 0.008330563433362871};
  if (k < 10.0) return kSmall[static_cast<size_t>(k)];
  const double z = k + 1.0;
  const double z2 = z * z;
  // Stirling's series to its term in z^-11: the next is below 2e-16 from
  // z = 11 on.
  const double inner = 1.0 / 1188.0 - 691.0 / (360360.0 * z2);
  return (1.0 / 12.0 - (1.0 / 360.0 - (1.0 / 1260.0 - (1.0 / 1680.0 - inner / z2) / z2) / z2) / z2) / z;
}

Rejection rejection_setup(uint64_t n, double p) {
  Rejection r;
  r.n = n;
  r.p = p;
  r.q = 1.0 - p;
  // In long double a count of 64 bits and the count + 1 are exact.
  const long double mean = static_cast<long double>(n) * p;
  const long double mode = std::floor((static_cast<long double>(n) + 1.0L) * p);
  r.mode = std::min<uint64_t>(n, static_cast<uint64_t>(mode));
  r.centre = static_cast<double>(mean + 0.5L - static_cast<long double>(r.mode));
  const double spread = std::sqrt(static_cast<double>(mean) * r.q);
  r.b = 1.15 + 2.53 * spread;
  r.a = -0.0873 + 0.0248 * r.b + 0.01 * p;
  r.alpha = (2.83 + 5.1 / r.b) * spread;
  r.vr = 0.92 - 4.2 / r.b;
  r.mode_terms = stirling_tail(static_cast<double>(r.mode)) + stirling_tail(static_cast<double>(n - r.mode));
  return r;
}

namespace {

// log(f(k) / f(mode)) for f the binomial's probabilities, k = mode + d.
// Written so that every count of the size of n multiplies a logarithm of
// a number exactly formed from d (log1p(d / x)) or one near 1 whose
// rounding d times over stays far below a unit: the plain form, (n + 1)
// log((n - mode + 1) / (n - k + 1)), loses every digit once n passes 2^53.
double log_ratio(const Rejection& r, uint64_t k, double d) {
  const double mode = static_cast<double>(r.mode);
  const double kk = static_cast<double>(k);
  const double rest_k = static_cast<double>(r.n - k);
  const double rest_mode = static_cast<double>(r.n - r.mode);
  const double at_mode = -(mode + 0.5) * std::log1p(d / (mode + 1.0));
  const double at_rest = (rest_k + 0.5) * std::log1p(d / (rest_k + 1.0));
  const double slope = d * std::log(((rest_mode + 1.0) * r.p) / ((kk + 1.0) * r.q));
  return at_mode + at_rest + slope + r.mode_terms - stirling_tail(kk) - stirling_tail(rest_k);
}

}  // namespace

bool rejection_try(const Rejection& r, double u, double v, uint64_t& count) {
  const double us = 0.5 - std::abs(u);
  const double offset = std::floor((2.0 * r.a / us + r.b) * u + r.centre);
  // A count 2^63 from the mode is beyond any chance a double holds.
  if (!(std::abs(offset) < 0x1p63)) return false;
  const int64_t step = static_cast<int64_t>(offset);
  uint64_t k = 0;
  if (step < 0) {
    const uint64_t down = static_cast<uint64_t>(-step);
    if (down > r.mode) return false;
    k = r.mode - down;
  } else {
    const uint64_t up = static_cast<uint64_t>(step);
    if (up > r.n - r.mode) return false;
    k = r.mode + up;
  }
  if (us >= 0.07 && v <= r.vr) {
    count = k;
    return true;
  }
  if (std::log(v * r.alpha / (r.a / (us * us) + r.b)) > log_ratio(r, k, offset)) return false;
  count = k;
  return true;
}

bool inversion_try(uint64_t n, double p, double u, uint64_t& count) {
  const double q = 1.0 - p;
  const double s = p / q;
  const double trials = static_cast<double>(n);
  const double a = (trials + 1.0) * s;
  // With a mean below 10, a count past 110 has a chance below 1e-60: a u
  // that rounding carried past every count is drawn again from there.
  const double last = std::min(trials, 110.0);
  double chance = std::exp(trials * std::log1p(-p));
  uint64_t x = 0;
  while (u > chance) {
    u -= chance;
    ++x;
    if (static_cast<double>(x) > last) return false;
    chance *= a / static_cast<double>(x) - s;
  }
  count = x;
  return true;
}

}  // namespace Korvo3::internal::binomial_detail
