/*
 * Adds each product of two doubles to a wide two's-complement integer without loss, and rounds
 * only when the total is read. add_product takes both factors apart with split, multiplies the
 * significands in 128 bits and carries the result up the words. rounded works on a copy, so
 * products may still be added after it.
 */
#include "ExactSum.h"

#include <bit>
#include <cmath>

namespace Korvo3::HamiltonianPauli {

namespace {

// A finite double as an integer significand times 2^exponent.
struct Split {
  uint64_t significand;
  int exponent;
  bool negative;
};

// x must be finite, since exponent field 0x7ff is not singled out. For 1.0 this gives 2^52 and
// 1023 - 1075 = -52.
Split split(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = int((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074, (bits >> 63) != 0};
  return {fraction | (uint64_t{1} << 52), biased - 1075, (bits >> 63) != 0};
}

}  // namespace

void ExactSum::add_product(double x, double y) {
  const Split a = split(x), b = split(y);
  const unsigned __int128 magnitude = (unsigned __int128)a.significand * b.significand;
  if (magnitude == 0) return;
  // Two least subnormals give -1074 - 1074 + 2148 = 0; two largest doubles give 971 + 971 + 2148 =
  // 4090, so word is at most 63 and all three parts fit.
  const int shift = a.exponent + b.exponent - kLowestExponent;  // >= 0
  const int word = shift / 64, bit = shift % 64;
  // The product spans at most 106 bits: three words once shifted.
  const uint64_t low = uint64_t(magnitude), high = uint64_t(magnitude >> 64);
  // Shifting a 64-bit word by 64 is undefined, so bit 0 is handled apart.
  uint64_t parts[3] = {low << bit, bit == 0 ? high : (high << bit) | (low >> (64 - bit)),
                       bit == 0 ? 0 : high >> (64 - bit)};
  const bool negative = a.negative != b.negative;
  unsigned carry = 0;  // for a sum; a borrow for a difference
  for (int w = word; w < kWords; ++w) {
    const uint64_t part = w - word < 3 ? parts[w - word] : 0;
    if (part == 0 && carry == 0 && w - word >= 3) break;
    const uint64_t before = m_words[size_t(w)];
    if (!negative) {
      const uint64_t sum = before + part;
      const unsigned over = sum < before;
      m_words[size_t(w)] = sum + carry;
      // At most one of the two steps wraps: a wrapped sum is at most 2^64 - 2, which leaves room
      // for the carry.
      carry = over | unsigned(m_words[size_t(w)] < sum);
    } else {
      const uint64_t difference = before - part;
      const unsigned under = before < part;
      m_words[size_t(w)] = difference - carry;
      carry = under | unsigned(difference < carry);
    }
  }
}

double ExactSum::rounded() const {
  std::array<uint64_t, kWords> words = m_words;
  const bool negative = (words.back() >> 63) != 0;
  if (negative) {  // the magnitude: complement and add one
    unsigned carry = 1;
    for (uint64_t& w : words) {
      w = ~w + carry;
      carry = carry != 0 && w == 0;
    }
  }
  int top = kWords - 1;
  while (top >= 0 && words[size_t(top)] == 0) --top;
  if (top < 0) return 0.0;
  const int top_bit = top * 64 + 63 - std::countl_zero(words[size_t(top)]);
  const auto bit_at = [&words](int i) { return (words[size_t(i / 64)] >> (i % 64)) & 1; };
  // The lowest bit kept: 53 bits below the top, or the least subnormal's.
  const int lowest = std::max(top_bit - 52, -1074 - kLowestExponent);
  uint64_t significand = 0;
  // Runs zero times when the top bit lies under the least subnormal's, leaving 0 for the rounding
  // below to settle.
  for (int i = top_bit; i >= lowest; --i) significand = (significand << 1) | bit_at(i);
  if (lowest > 0 && bit_at(lowest - 1) != 0) {
    bool sticky = false;
    for (int i = 0; i < (lowest - 1) / 64 && !sticky; ++i) sticky = words[size_t(i)] != 0;
    for (int i = (lowest - 1) / 64 * 64; i < lowest - 1 && !sticky; ++i) sticky = bit_at(i) != 0;
    // A tie goes up only from an odd significand; a carry to 2^53 is still an exact double.
    if (sticky || (significand & 1) != 0) ++significand;
  }
  // Exact where representable; past the largest double, an infinity.
  const double magnitude = std::ldexp(double(significand), lowest + kLowestExponent);
  return negative ? -magnitude : magnitude;
}

}  // namespace Korvo3::HamiltonianPauli
