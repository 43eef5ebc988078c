#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// Where each error tuple of a noise model sits in its list, by gate kind and
// place (a qubit or a pair, -1 standing for every one), so that an add and a
// gate's look-up go straight to their tuple whatever else the model holds.
class NoiseTupleIndex {
 public:
  // One-qubit places have `second` -1.
  std::optional<size_t> find(GateType type, int first, int second) const;
  // A place already indexed keeps its first position.
  void insert(GateType type, int first, int second, size_t position);
  size_t size() const { return m_positions.size(); }

 private:
  struct Place {
    GateType type;
    int first;
    int second;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    size_t operator()(const Place& place) const noexcept;
  };
  std::unordered_map<Place, size_t, PlaceHash> m_positions;
};

}  // namespace Korvo3
