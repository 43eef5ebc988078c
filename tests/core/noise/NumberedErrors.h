#pragma once

#include <cmath>
#include <vector>

#include "Core/Noise/RozudavError.h"
#include "Core/Noise/StandardChannels.h"

namespace numbered_errors {

// Error number n is an X flip of probability n/1000, so lists read back as numbers.
inline Korvo3::RozudavError e(int n) { return Korvo3::pauli_x_error(n / 1000.0); }

inline std::vector<int> ids(const std::vector<Korvo3::RozudavError>& errors) {
  std::vector<int> out;
  for (const auto& error : errors) out.push_back(static_cast<int>(std::lround(error.pauli_map().at("X") * 1000)));
  return out;
}

}  // namespace numbered_errors
