#pragma once

#include <cstddef>
#include <unordered_map>

#include "Core/Noise/RozudavError.h"

namespace Korvo3 {

// The distinct errors a noise model was given: an error equal to one seen
// before (same kind, qubit count, operators and map, entry for entry) is
// stored as a copy of that one, so that every entry of a calibrated model
// shares the few errors it repeats instead of holding operators of its own.
class NoiseErrorTable {
 public:
  // An error equal to `error` that shares its operators with every earlier
  // equal one.
  const RozudavError& shared(const RozudavError& error);

 private:
  static size_t content_hash(const RozudavError& error);
  static bool same_content(const RozudavError& a, const RozudavError& b);

  std::unordered_multimap<size_t, RozudavError> m_errors;
};

}  // namespace Korvo3
