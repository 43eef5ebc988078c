/*
 * Writes unsigned integers as digit strings, two by repeated division by the base and one by
 * reading bits into a fixed width.
 */
#include "Utils/NumberText.h"

#include <stdexcept>

namespace Utils {

std::string number_to_base_string(uint64_t value, uint64_t base) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (base < 2 || base > 36)
    throw std::invalid_argument("Utils::number_to_base_string base must be between 2 and 36.");
  std::string text;
  if (value == 0) return text;
  for (;;) {
    text.insert(text.begin(), digits[value % base]);
    if (value < base) break;
    value /= base;
  }
  return text;
}

// Bits above the width are dropped: 5 gives 0101 at width 4 and 01 at width 2.
std::string convert_uinteger_to_binary(uint64_t value, uint64_t width) {
  std::string text(width, '0');
  for (uint64_t i = 0; i < width; ++i, value >>= 1)
    if (value & 1u) text[width - 1 - i] = '1';
  return text;
}

std::string convert_int_to_str(uint64_t value, uint64_t base) {
  if (base < 2 || base > 10)
    throw std::invalid_argument("Utils::convert_int_to_str base must be between 2 and 10.");
  if (value < base) return std::to_string(value);
  // The higher digits come first. Each remainder must print as one digit, hence the limit of base
  // 10.
  return convert_int_to_str(value / base, base) + std::to_string(value % base);
}

}  // namespace Utils
