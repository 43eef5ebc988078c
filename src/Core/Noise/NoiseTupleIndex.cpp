#include "Core/Noise/NoiseTupleIndex.h"

#include <cstdint>

namespace Korvo3 {

size_t NoiseTupleIndex::PlaceHash::operator()(const Place& place) const noexcept {
  // The three fields folded by multiply-xor, so that neighbouring qubits and
  // pairs of one kind land far apart.
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  uint64_t h = static_cast<uint32_t>(place.type);
  h = (h * kOdd) ^ static_cast<uint32_t>(place.first);
  h = (h * kOdd) ^ static_cast<uint32_t>(place.second);
  h *= kOdd;
  return static_cast<size_t>(h ^ (h >> 32));
}

std::optional<size_t> NoiseTupleIndex::find(GateType type, int first, int second) const {
  const auto found = m_positions.find(Place{type, first, second});
  if (found == m_positions.end()) return std::nullopt;
  return found->second;
}

void NoiseTupleIndex::insert(GateType type, int first, int second, size_t position) {
  m_positions.try_emplace(Place{type, first, second}, position);
}

}  // namespace Korvo3
