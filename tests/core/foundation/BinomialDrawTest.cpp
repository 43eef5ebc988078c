// Binomial draws for every count of trials a uint64_t holds: the rejection
// and inversion behind counts from 2^32 on held to the exact probabilities
// at counts small enough to tabulate, and at the counts of 2^53 to 2^64 - 1
// to the binomial's mean and variance and to even low bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Utils/internal/BinomialDraw.h"

using namespace Korvo3::internal;

namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

double log_probability(uint64_t n, uint64_t k, double p) {
  const double nn = double(n), kk = double(k);
  return std::lgamma(nn + 1) - std::lgamma(kk + 1) - std::lgamma(nn - kk + 1) + kk * std::log(p) +
         (nn - kk) * std::log1p(-p);
}

// A chi-square sum of `dof` degrees of freedom beyond this has a chance far
// below one in a million.
double chi_square_bound(double dof) { return dof + 7.0 * std::sqrt(2.0 * dof) + 10.0; }

}  // namespace

TEST(BinomialDraw, TheLargeCountsRoadFollowsTheExactProbabilities) {
  // Small counts through the rejection (n p >= 10) and the inversion
  // (n p < 10), each side of 1/2, every outcome of an expected count of 5
  // or more a cell of its own and the rest one cell.
  const struct {
    uint64_t n;
    double p;
  } cases[] = {{30, 0.4}, {25, 0.5}, {100, 0.1}, {1000, 0.3}, {40, 0.9}, {50, 0.05},
               {10, 0.3}, {200, 0.02}, {21, 0.5}, {100000, 0.73}, {12, 0.999}};
  std::mt19937_64 engine(11);
  const int draws = 400000;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", p " << c.p);
    std::vector<double> seen(c.n + 1, 0.0);
    for (int i = 0; i < draws; ++i) {
      const uint64_t k = binomial_draw_large_road(engine, c.n, c.p);
      ASSERT_LE(k, c.n);
      seen[k] += 1;
    }
    double chi = 0, rest_seen = 0, rest_expected = 0, cells = 0;
    for (uint64_t k = 0; k <= c.n; ++k) {
      const double expected = draws * std::exp(log_probability(c.n, k, c.p));
      if (expected < 5) {
        rest_seen += seen[k];
        rest_expected += expected;
        continue;
      }
      chi += (seen[k] - expected) * (seen[k] - expected) / expected;
      ++cells;
    }
    if (rest_expected >= 5) {
      chi += (rest_seen - rest_expected) * (rest_seen - rest_expected) / rest_expected;
      ++cells;
    }
    EXPECT_LT(chi, chi_square_bound(cells - 1));
  }
}

TEST(BinomialDraw, HugeCountsHaveTheBinomialsMeanVarianceAndLowBits) {
  // The standard library's draw works in doubles: past 2^53 its counts lose
  // their low bits and drift, near 2^62 it does not return.
  std::mt19937_64 engine(12);
  const int draws = 20000;
  for (uint64_t n : {uint64_t{1} << 53, uint64_t{1} << 62, uint64_t{1} << 63, kAllOnes})
    for (double p : {0.5, 0.3, 0.999, 1e-3, 1e-12, 2e-18}) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", p " << p);
      const long double mean = static_cast<long double>(n) * p;
      const double spread = std::sqrt(double(mean) * (1 - p));
      double sum = 0, squares = 0, odd = 0;
      for (int i = 0; i < draws; ++i) {
        const uint64_t k = binomial_draw(engine, n, p);
        ASSERT_LE(k, n);
        const double d = double(static_cast<long double>(k) - mean) / spread;
        sum += d;
        squares += d * d;
        odd += double(k & 1);
      }
      const double m = sum / draws, variance = squares / draws - m * m;
      EXPECT_LT(std::abs(m) * std::sqrt(double(draws)), 5.0);
      // The variance of a standardised draw's square is 2 + its excess
      // kurtosis, at most 1 / (n p q) beyond 2; 1/0.02 of it where n p is
      // about 2 (the inversion), 2 elsewhere.
      const double kurtosis = 2.0 + 1.0 / (spread * spread);
      EXPECT_LT(std::abs(variance - 1.0), 5.0 * std::sqrt(kurtosis / draws));
      // Counts of a spread of thousands are odd half of the time.
      if (spread > 1000) {
        EXPECT_LT(std::abs(odd / draws - 0.5), 5.0 * 0.5 / std::sqrt(double(draws)));
      }
    }
}

TEST(BinomialDraw, CountsBelowTwoToThe32KeepTheStandardDraws) {
  // Seeded draws of ordinary shot counts are those they were.
  for (uint64_t n : {uint64_t{1}, uint64_t{1000}, uint64_t{123456789}, kStandardBinomialTrials - 1})
    for (double p : {0.0, 1e-9, 0.25, 0.5, 0.8, 1.0}) {
      std::mt19937_64 a(n + 7), b(n + 7);
      for (int i = 0; i < 50; ++i)
        ASSERT_EQ(binomial_draw(a, n, p), std::binomial_distribution<uint64_t>(n, p)(b)) << n << " " << p;
    }
}

TEST(BinomialDraw, EndsOfTheChanceAndNoTrials) {
  std::mt19937_64 engine(13);
  for (uint64_t n : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 40, kAllOnes}) {
    EXPECT_EQ(binomial_draw(engine, n, 0.0), 0u);
    EXPECT_EQ(binomial_draw(engine, n, -0.5), 0u);
    EXPECT_EQ(binomial_draw(engine, n, std::nan("")), 0u);
    EXPECT_EQ(binomial_draw(engine, n, 1.0), n);
    EXPECT_EQ(binomial_draw(engine, n, 1.5), n);
  }
  // The least chance a double holds still draws a count of 0 or 1.
  EXPECT_LE(binomial_draw(engine, kAllOnes, std::numeric_limits<double>::denorm_min()), 1u);
  // One less the largest chance below 1 is 2^-53: about 2^11 failures.
  EXPECT_GE(binomial_draw(engine, kAllOnes, std::nextafter(1.0, 0.0)), kAllOnes - 4096);
}

TEST(BinomialDraw, StirlingRemaindersAreExact) {
  for (int k = 0; k < 60; ++k) {
    const double x = k;
    const double exact = std::lgamma(x + 1) - ((x + 0.5) * std::log(x + 1) - (x + 1) + 0.5 * std::log(2 * M_PI));
    // lgamma's rounding, relative to log k!, bounds the reference's.
    EXPECT_NEAR(binomial_detail::stirling_tail(x), exact, 1e-15 * (2.0 + std::lgamma(x + 1))) << k;
  }
}
