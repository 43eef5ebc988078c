#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// Where the error tuples of a noise model sit in their list, by gate kind and
// place (a qubit or a pair, -1 standing for every one), so that an add and a
// gate's look-up go straight to their tuples whatever else the model holds.
//
// The lists are public members that code may change directly, so the index
// also keeps the place of every position as it last saw it: `covers` compares
// that with the list in one pass, which tells whether the index still
// describes the list.
class NoiseTupleIndex {
 public:
  struct Place {
    GateType type;
    int first;
    int second;  // -1 for one-qubit places
    bool operator==(const Place&) const = default;
  };
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // Positions covered, one per tuple of the list.
  size_t size() const { return m_places.size(); }
  const Place& place_at(size_t position) const { return m_places[position]; }

  // The first position of a place and the next position of the same place
  // after `position`; kNone past the last.
  size_t first(const Place& place) const;
  size_t next(size_t position) const { return m_next.empty() ? kNone : m_next[position]; }
  // The last position of a place.
  std::optional<size_t> last(const Place& place) const;

  // Covers one more tuple, appended to the list at position size().
  void append(const Place& place);
  // Forgets the positions from `size` on, after the list was cut back to
  // that size. A place that also sits below `size` makes the index forget
  // everything: it is rebuilt on its next use.
  void truncate(size_t size);
  void clear();

  // Whether the index describes `tuples` as they stand: same length, same
  // place at every position. `place_of(tuple)` reads a tuple's place.
  template <typename Tuple, typename PlaceOf>
  bool covers(const std::vector<Tuple>& tuples, PlaceOf&& place_of) const {
    if (tuples.size() != m_places.size()) return false;
    for (size_t i = 0; i < tuples.size(); ++i)
      if (!(place_of(tuples[i]) == m_places[i])) return false;
    return true;
  }

 private:
  struct PlaceHash {
    size_t operator()(const Place& place) const noexcept;
  };
  struct Span {
    size_t first;
    size_t last;
  };
  std::unordered_map<Place, Span, PlaceHash> m_spans;
  std::vector<Place> m_places;
  // Next position of the same place, kept only once a place sits at two
  // positions (which only a list changed directly holds).
  std::vector<size_t> m_next;
};

}  // namespace Korvo3
