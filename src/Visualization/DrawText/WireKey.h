#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Korvo3::drawing {

// Wires are keyed by signed 32-bit qubit numbers; a larger number would
// alias another qubit's wire, so it is refused.
inline int32_t wire_key(size_t qubit) {
  if (qubit > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::out_of_range("text drawing: qubit " + std::to_string(qubit) + " is beyond the drawable range");
  return static_cast<int32_t>(qubit);
}

}  // namespace Korvo3::drawing
