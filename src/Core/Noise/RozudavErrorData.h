#pragma once
// What a RozudavError's copies share.

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/Noise/RozudavError.h"

namespace Korvo3 {

struct RozudavError::Data {
  enum class Operators : uint8_t {
    kNone,          // none stored: a map error derives them from its map
    kStored,        // `karus`, each matrix's entries after the last's
    kPauliLetters,  // sqrt(w) P for the letters I, X, Y, Z of a one-qubit map, in that order
  };

  PauliEntries entries;
  std::vector<std::complex<double>> karus;
  // The bucket count of the map the entries came from: a map of as many
  // buckets, filled last entry first, visits them in the same order.
  size_t buckets = 0;
  mutable std::unique_ptr<const PauliMap> map;
  mutable std::once_flag map_made;
  Operators operators = Operators::kNone;
};

}  // namespace Korvo3
