/*
 * Rejects register indices and numbers that are out of bounds, with the caller's location text
 * leading each message. The check functions return quietly when a value passes and hand a bad one
 * to the matching throw function, which tests nothing itself.
 */
#include "Core/RozudavCircuit/InputLimits.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace Korvo3 {

void throw_register_index(uint64_t index, const char* what, const std::string& where) {
  throw std::out_of_range(
      fmt::format("{}: {} index {} is beyond the register limit ({} indices)", where, what, index, kRegisterLimit));
}

void throw_not_finite(double value, const std::string& where) {
  throw std::invalid_argument(fmt::format("{}: the value {} is not a finite number", where, value));
}

// The limit itself is already out: kRegisterLimit - 1 is the largest index that passes.
void check_register_index(uint64_t index, const char* what, const std::string& where) {
  if (index >= kRegisterLimit) throw_register_index(index, what, where);
}

void check_register_indices(const std::vector<uint64_t>& indices, const char* what, const std::string& where) {
  for (uint64_t index : indices) check_register_index(index, what, where);
}

void check_finite(double value, const std::string& where) {
  if (!std::isfinite(value)) throw_not_finite(value, where);
}

// Stops at the first bad value, NaN or an infinity; an empty list passes.
void check_finite(const std::vector<double>& values, const std::string& where) {
  for (double value : values) check_finite(value, where);
}

void throw_decimals(const std::string& decimals, const std::string& where) {
  throw std::invalid_argument(fmt::format("{}: a precision of {} decimals is outside 0 .. {} ({} already write every "
                                          "double exactly)", where, decimals, kMaxDecimals, kMaxDecimals));
}

}  // namespace Korvo3
