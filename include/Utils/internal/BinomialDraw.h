#pragma once
// Binomial draws for every count a uint64_t holds. The standard library's
// distribution works in doubles: past about 2^53 trials its results lose
// their low bits, drift from the right mean, and near 2^62 its rejection
// loop never ends. Below kStandardBinomialTrials the standard distribution
// is kept, so seeded draws of ordinary shot counts stay what they were;
// from there on the draw is Hormann's transformed rejection with squeeze
// (BTRS), or inversion where the mean is below 10, each of a bounded
// expected number of tries or steps whatever the count (BTRS: at most
// about four tries, 1.3 for large means), with every
// quantity of the size of the count kept in integers and the acceptance
// test written in the distances from the mode, so no double rounding of a
// count of 2^64 enters it.

#include <cmath>
#include <cstdint>
#include <random>

namespace Korvo3::internal {

// Counts of trials below this are drawn by std::binomial_distribution.
inline constexpr uint64_t kStandardBinomialTrials = uint64_t{1} << 32;

namespace binomial_detail {

// A draw in (0, 1), never 0 nor 1: 53 bits of one 64-bit output.
template <class Generator>
double open_unit(Generator& generator) {
  static_assert(Generator::min() == 0 && Generator::max() == UINT64_MAX, "a draw takes 64 uniform bits");
  return (static_cast<double>(static_cast<uint64_t>(generator()) >> 11) + 0.5) * 0x1p-53;
}

// What BTRS needs of a count n and a chance p <= 1/2 with n p >= 10.
struct Rejection {
  uint64_t n;
  uint64_t mode;          // floor((n + 1) p)
  double centre;          // n p + 1/2 - mode
  double p, q;            // p and 1 - p
  double a, b, alpha, vr;
  double mode_terms;      // the Stirling tails at the mode and at n - mode
};
Rejection rejection_setup(uint64_t n, double p);

// Whether a try (u in (-1/2, 1/2), v in (0, 1)) gives a count, and which.
bool rejection_try(const Rejection& r, double u, double v, uint64_t& count);

// Inversion for n p < 10, p <= 1/2: the count whose cumulative chance first
// passes u. False when rounding left u past every count worth reaching:
// the caller draws u again.
bool inversion_try(uint64_t n, double p, double u, uint64_t& count);

// log k! - ((k + 1/2) log(k + 1) - (k + 1) + log(2 pi) / 2): Stirling's
// remainder, exact to rounding for every k.
double stirling_tail(double k);

}  // namespace binomial_detail

// The rejection and the inversion alone, whatever n: the road of counts
// from kStandardBinomialTrials on, and for tests that hold it against the
// exact distribution at counts small enough to tabulate.
template <class Generator>
uint64_t binomial_draw_large_road(Generator& generator, uint64_t n, double p) {
  if (n == 0 || !(p > 0.0)) return 0;
  if (p >= 1.0) return n;
  // 1 - p is exact for p >= 1/2: the draw of the failures is the same law.
  if (p > 0.5) return n - binomial_draw_large_road(generator, n, 1.0 - p);
  uint64_t count = 0;
  if (static_cast<long double>(n) * p < 10.0L) {
    while (!binomial_detail::inversion_try(n, p, binomial_detail::open_unit(generator), count)) {
    }
    return count;
  }
  const binomial_detail::Rejection setup = binomial_detail::rejection_setup(n, p);
  for (;;) {
    const double u = binomial_detail::open_unit(generator) - 0.5;
    const double v = binomial_detail::open_unit(generator);
    if (binomial_detail::rejection_try(setup, u, v, count)) return count;
  }
}

// A draw of Binomial(n, p) from `generator`, a source of 64 uniform bits a
// call. p outside [0, 1] is taken as its nearest end; NaN as 0.
template <class Generator>
uint64_t binomial_draw(Generator& generator, uint64_t n, double p) {
  p = p > 0.0 ? (p < 1.0 ? p : 1.0) : 0.0;
  if (n < kStandardBinomialTrials) return std::binomial_distribution<uint64_t>(n, p)(generator);
  return binomial_draw_large_road(generator, n, p);
}

}  // namespace Korvo3::internal
