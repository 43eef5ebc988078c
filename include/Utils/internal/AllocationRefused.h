#pragma once
// A std::bad_alloc that says what was asked for; the library's own says
// nothing. Python's bindings turn it into MemoryError with this text.

#include <cstddef>
#include <new>
#include <string>
#include <utility>

namespace Korvo3 {

class AllocationRefused : public std::bad_alloc {
 public:
  explicit AllocationRefused(std::string text) : m_text(std::move(text)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

// "2^45 bytes (32 TiB)": a size of 2^bits bytes, in the largest binary unit
// that leaves a whole number.
inline std::string power_of_two_bytes(size_t bits) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const size_t unit = bits / 10 < 6 ? bits / 10 : 6;
  const std::string power = "2^" + std::to_string(bits) + " bytes";
  if (unit == 0 || bits - 10 * unit >= 64) return power;
  return power + " (" + std::to_string(size_t{1} << (bits - 10 * unit)) + " " + kUnits[unit] + ")";
}

}  // namespace Korvo3
