#include "Utils/internal/AllocationRefused.h"

#include <fmt/format.h>

#include "Core/Threads/internal/MemoryLeft.h"

namespace Korvo3 {

std::optional<size_t> memory_short_of(size_t bytes, size_t released) {
  if (bytes < kMeasuredAllocation || bytes <= released) return std::nullopt;
  const std::optional<size_t> left = parallel::process_memory_left();
  if (!left || bytes - released <= *left) return std::nullopt;
  return *left;
}

std::string more_than_left(size_t left) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  double scaled = double(left);
  while (unit + 1 < std::size(kUnits) && scaled >= 1024.0) {
    scaled /= 1024.0;
    ++unit;
  }
  const std::string amount =
      unit == 0 ? fmt::format("{} bytes", left) : fmt::format("{:.1f} {} ({} bytes)", scaled, kUnits[unit], left);
  return "more than the " + amount +
         " this process may still allocate (its memory limits and the machine's available memory leave no more)";
}

}  // namespace Korvo3
