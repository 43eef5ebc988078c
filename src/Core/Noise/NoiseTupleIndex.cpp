/*
 * Finds the first and last positions of a place in a tuple list by hash, and links its repeats
 * through m_next. Positions are counted by appends, so places must arrive in list order.
 */
#include "Core/Noise/NoiseTupleIndex.h"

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

size_t NoiseTupleIndex::first(const Place& place) const {
  const auto found = m_spans.find(place);
  return found == m_spans.end() ? kNone : found->second.first;
}

std::optional<size_t> NoiseTupleIndex::last(const Place& place) const {
  const auto found = m_spans.find(place);
  if (found == m_spans.end()) return std::nullopt;
  return found->second.last;
}

void NoiseTupleIndex::append(const Place& place) {
  const size_t position = m_places.size();
  m_places.push_back(place);
  try {
    const auto [span, added] = m_spans.try_emplace(place, Span{position, position});
    if (added) {
      if (!m_next.empty()) m_next.push_back(kNone);
      return;
    }
    // Links are kept only once a place repeats. For places A, B, A the third append fills two
    // empty links, adds its own, then sets m_next[0] = 2 and A's last to 2.
    if (m_next.empty()) m_next.assign(position, kNone);
    m_next.push_back(kNone);
    m_next[span->second.last] = position;
    span->second.last = position;
  } catch (...) {
    // A half-made entry is never kept: the emptied index no longer matches the list's length,
    // which makes update_tuple rebuild it.
    clear();
    throw;
  }
}

void NoiseTupleIndex::truncate(size_t size) {
  if (size >= m_places.size()) return;
  for (size_t i = size; i < m_places.size(); ++i) {
    const auto span = m_spans.find(m_places[i]);
    // A repeated place was already erased at its first position past the cut.
    if (span == m_spans.end()) continue;
    // This place also lies before the cut, so its last position would have to be found again; the
    // whole index is dropped instead.
    if (span->second.first < size) {
      clear();
      return;
    }
    m_spans.erase(span);
  }
  m_places.resize(size);
  if (!m_next.empty()) m_next.resize(size);
}

void NoiseTupleIndex::clear() {
  m_spans = {};
  m_places = {};
  m_next = {};
}

}  // namespace Korvo3
