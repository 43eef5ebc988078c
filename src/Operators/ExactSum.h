#pragma once
// Sums of products of two doubles, kept exactly: a fixed-point integer that
// spans every such product, from 2^-2148 (the least subnormal squared) up
// to 2^2048, with room above for carries. Rounded once, at the end, to the
// nearest double, ties to even; a sum past the largest double rounds to an
// infinity. Only for sums whose rounded steps overflowed: a few hundred
// bytes and a few dozen word operations an addend.

#include <array>
#include <cstdint>

namespace Korvo3::HamiltonianPauli {

class ExactSum {
 public:
  // Adds x * y (both finite).
  void add_product(double x, double y);
  double rounded() const;

 private:
  static constexpr int kLowestExponent = -2148;
  static constexpr int kWords = 68;  // 4352 bits: 4196 for the products, the rest for carries and sign
  // Two's complement, least significant word first.
  std::array<uint64_t, kWords> m_words{};
};

}  // namespace Korvo3::HamiltonianPauli
