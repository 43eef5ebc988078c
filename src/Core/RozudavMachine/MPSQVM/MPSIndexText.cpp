/*
 * Holds an unsigned 128-bit number in four 32-bit limbs, lowest first, reads it from decimal,
 * octal or hexadecimal text, and writes its low bits out as 0s and 1s. The limbs are the only
 * state: set() cuts an integer into them and value() joins them again, which is how a shift is
 * done.
 */
#include "Core/RozudavMachine/MPSQVM/MPSIndexText.h"

namespace Korvo3 {

uintwide_t::uintwide_t(int value) {
  set(static_cast<unsigned __int128>(static_cast<__int128>(value)));
}

unsigned __int128 uintwide_t::value() const {
  unsigned __int128 v = 0;
  for (size_t i = 4; i-- > 0;) v = (v << 32) | m_limbs[i];
  return v;
}

void uintwide_t::set(unsigned __int128 value) {
  for (auto& limb : m_limbs) {
    limb = static_cast<uint32_t>(value);
    value >>= 32;
  }
}

// Quote marks between digits are skipped, so 1'000 reads as 1000. A false result still stores what
// was read.
bool uintwide_t::rd_string(const char* text) {
  set(0);
  const char* p = text;
  if (*p == '+') ++p;
  int base = 10;
  if (p[0] == '0' && p[1] != '\0') {
    if (p[1] >= '0' && p[1] <= '8') {
      base = 8;
      ++p;
    } else if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    }
  }
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  unsigned __int128 v = 0;
  bool fits = true;
  for (; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '\'') continue;
    unsigned digit;
    if (base == 8 && c >= '0' && c <= '8') {
      fits = fits && (v >> 125) == 0;
      v = (v << 3) | (c - '0');
    } else if (base == 10 && c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
      // Tested before multiplying, so v * 10 + digit cannot pass kMax unnoticed.
      fits = fits && v <= (kMax - digit) / 10;
      v = v * 10 + digit;
    } else if (base == 16 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      fits = fits && (v >> 124) == 0;
      v = (v << 4) | digit;
    } else {
      set(v);
      return false;
    }
  }
  set(v);
  return fits;
}

uintwide_t& uintwide_t::operator>>=(int count) {
  set(count > 127 ? 0 : value() >> count);
  return *this;
}

// Highest bit first: 5 with a count of 4 gives 0101.
std::string convert_integer_to_binary(const uintwide_t& value, int count) {
  std::string result;
  for (int i = count - 1; i >= 0; --i) {
    uintwide_t shifted = value;
    shifted >>= i;
    result += std::to_string(static_cast<unsigned long>(shifted.limb(0) & 1u));
  }
  return result;
}

}  // namespace Korvo3
