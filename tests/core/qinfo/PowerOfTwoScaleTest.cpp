// Scaling by powers of two: the product the decompositions use gives ldexp's
// bits for every exponent a matrix can ask for, results below the normal
// range and beyond the double range included; the largest part reads every
// part and tells NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Utils/internal/PowerOfTwoScale.h"

namespace {

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(PowerOfTwoScale, TheProductGivesLdexpsBits) {
  const double tiny = std::numeric_limits<double>::denorm_min(), least = std::numeric_limits<double>::min(),
               most = std::numeric_limits<double>::max();
  std::vector<double> values = {0.0,  -0.0,        1.0,   -1.5,  3.0e-300, least,     least * 0.75, tiny,
                                -tiny, 7 * tiny,   most,  -most, 1e300,    -2.5e-310, 0.1,          -0.3};
  std::mt19937_64 engine(17);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-1074, 1023);
  for (int k = 0; k < 200; ++k) values.push_back(std::ldexp(mantissa(engine), power(engine)));
  const double infinity = std::numeric_limits<double>::infinity();
  values.push_back(infinity);
  values.push_back(-infinity);
  for (const int exponent : {-2100, -1100, -1074, -1023, -1022, -1021, -600, -54, -1, 0, 1, 53, 600, 1022, 1023, 1024,
                             1100, 2100}) {
    const Utils::PowerOfTwoScaler scale(exponent);
    for (size_t k = 0; k + 1 < values.size(); ++k) {
      const std::complex<double> value(values[k], values[k + 1]);
      const std::complex<double> scaled = scale(value), expected = Utils::scaled_by_power_of_two(value, exponent);
      EXPECT_TRUE(same_bits(scaled.real(), expected.real()) && same_bits(scaled.imag(), expected.imag()))
          << values[k] << " + " << values[k + 1] << "i by 2^" << exponent;
    }
  }
}

TEST(PowerOfTwoScale, TheLargestPartReadsEveryPart) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(7, 5);
  EXPECT_EQ(Utils::largest_part(m), 0.0);
  m(6, 4) = {0.0, -3.5};
  m(2, 1) = {2.0, 1.0};
  EXPECT_EQ(Utils::largest_part(m), 3.5);
  EXPECT_EQ(Utils::largest_part_exponent(m), 2);
  m(0, 0) = {0.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_TRUE(std::isnan(Utils::largest_part(m)));
  EXPECT_EQ(Utils::largest_part_exponent(m), 0);
}

// Read in runs of 2^16 elements, the largest part is the one read whole,
// wherever the largest or a NaN stands (in the first run, across a run's
// end, in the last element).
TEST(PowerOfTwoScale, TheLargestPartInRunsIsTheWholeOne) {
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> part(-1.0, 1.0);
  Eigen::VectorXcd v(3 * (Eigen::Index{1} << 16) + 7);
  for (Eigen::Index k = 0; k < v.size(); ++k) v(k) = {part(engine), part(engine)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Eigen::Index at : {Eigen::Index{0}, (Eigen::Index{1} << 16) - 1, Eigen::Index{1} << 16, v.size() - 1}) {
    for (const std::complex<double> value : {std::complex<double>{0, -7.25}, std::complex<double>{nan, 0}}) {
      Eigen::VectorXcd w = v;
      w(at) = value;
      const double whole = Utils::largest_part(w), in_runs = Utils::largest_part_between_checkpoints(w);
      EXPECT_TRUE(std::memcmp(&whole, &in_runs, sizeof whole) == 0) << at << " " << whole << " " << in_runs;
    }
  }
}

}  // namespace
