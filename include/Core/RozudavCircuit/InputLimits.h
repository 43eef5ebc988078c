#pragma once
// Limits on what enters circuits and programs from outside, checked where it
// enters so that no later count, size or loop can wrap or run away.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Korvo3 {

// The largest register QProg(n) accepts; a qubit or classical bit index lies
// below it, so "index + 1" never wraps.
inline constexpr uint64_t kRegisterLimit = 2147483647u;  // 2^31 - 1

// How deeply circuits and programs may hold one another. Walks over nested
// nodes keep their levels on the heap, so a small thread stack holds any
// nesting within the limit; the limit bounds their work and memory.
// A program allows one level more, its own around a circuit at the limit.
inline constexpr size_t kMaxNesting = 10000;

// Decimals a parameter text may ask for: 1074 already write every finite
// double exactly (its finest step is 2^-1074), more would only add zeros.
inline constexpr int64_t kMaxDecimals = 1074;

[[noreturn]] void throw_register_index(uint64_t index, const char* what, const std::string& where);
[[noreturn]] void throw_not_finite(double value, const std::string& where);

// std::out_of_range naming `what` (e.g. "qubit") and `where` unless index < kRegisterLimit.
void check_register_index(uint64_t index, const char* what, const std::string& where);
void check_register_indices(const std::vector<uint64_t>& indices, const char* what, const std::string& where);

// std::invalid_argument naming `where` unless every value is finite.
void check_finite(double value, const std::string& where);
void check_finite(const std::vector<double>& values, const std::string& where);

[[noreturn]] void throw_decimals(const std::string& decimals, const std::string& where);

// std::invalid_argument naming `where` unless 0 <= decimals <= kMaxDecimals.
template <typename Integer>
void check_decimals(Integer decimals, const std::string& where) {
  bool negative = false;
  if constexpr (std::is_signed_v<Integer>) negative = decimals < 0;
  if (negative || static_cast<uint64_t>(decimals) > static_cast<uint64_t>(kMaxDecimals))
    throw_decimals(std::to_string(decimals), where);
}

}  // namespace Korvo3
