#pragma once
// Index texts of the matrix-product-state read-outs: a 128-bit unsigned
// integer read from decimal, octal or hexadecimal text, and its low bits as
// a string of binary digits.

#include <array>
#include <cstdint>
#include <string>

namespace Korvo3 {

class uintwide_t {
 public:
  uintwide_t() = default;
  // A negative value is sign-extended over all 128 bits.
  uintwide_t(int value);

  // Reads the whole text ("+" allowed, "0x"/"0X" hexadecimal, a leading "0"
  // octal, else decimal; apostrophes are skipped). False at the first
  // character that is not a digit of the base, and for a number of 2^128 or
  // more (the value held then wraps modulo 2^128).
  bool rd_string(const char* text);
  uintwide_t& operator>>=(int count);
  uint32_t limb(size_t i) const { return m_limbs[i]; }

 private:
  unsigned __int128 value() const;
  void set(unsigned __int128 value);

  std::array<uint32_t, 4> m_limbs{};  // least significant first
};

// The low `count` bits of `value`, most significant first; "" for count <= 0.
std::string convert_integer_to_binary(const uintwide_t& value, int count);

}  // namespace Korvo3
