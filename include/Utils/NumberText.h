#pragma once

#include <cstdint>
#include <string>

namespace Utils {

// Digits 0-9 then A-Z; base must lie in [2, 36] (std::invalid_argument otherwise).
std::string number_to_base_string(uint64_t value, uint64_t base);

// Exactly `width` characters, lowest bit of `value` last.
std::string convert_uinteger_to_binary(uint64_t value, uint64_t width);

// Base in [2, 10]; the digits are written in decimal.
std::string convert_int_to_str(uint64_t value, uint64_t base);

}  // namespace Utils
