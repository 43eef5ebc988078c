#pragma once
// A std::bad_alloc that says what was asked for; the library's own says
// nothing. Python's bindings turn it into MemoryError with this text.

#include <cstddef>
#include <new>
#include <optional>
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

// Allocations from this many bytes are measured against what is left:
// reading it costs some microseconds (7 with a limited cgroup level),
// writing 4 MiB a few hundred.
inline constexpr size_t kMeasuredAllocation = size_t{4} << 20;

// What this process may still allocate (its memory cgroups, its
// address-space limit and the machine's available memory, read anew each
// time: parallel::process_memory_left) where `bytes` more exceed it, beside
// `released` bytes the allocation frees first; nothing where they fit, where
// nothing limits, or below kMeasuredAllocation. A cgroup kills a process
// that takes more than its limit instead of refusing it the memory, so
// sizes the caller asks for are compared before they are allocated.
std::optional<size_t> memory_short_of(size_t bytes, size_t released = 0);

// "more than the 1.9 GiB (2040109465 bytes) this process may still allocate
// (its memory limits and the machine's available memory leave no more)":
// the reason of a refusal where memory_short_of gave `left`.
std::string more_than_left(size_t left);

}  // namespace Korvo3
