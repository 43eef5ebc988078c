#include "Operators/internal/TermIndex.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace Korvo3::HamiltonianPauli {

size_t TermIndex::hash_of(const KeyType& key) {
  const auto words = key.significant_words();
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t)));
}

TermIndex::Entry* TermIndex::find(const KeyType& key) const {
  if (m_used == 0) return nullptr;
  const size_t hash = hash_of(key), mask = m_slots.size() - 1;
  for (size_t i = hash & mask; m_slots[i].entry != nullptr; i = (i + 1) & mask)
    if (m_slots[i].hash == hash && key.is_equal_with(m_slots[i].entry->second.get_key())) return m_slots[i].entry;
  return nullptr;
}

void TermIndex::place(size_t hash, Entry* entry) {
  const size_t mask = m_slots.size() - 1;
  size_t i = hash & mask;
  while (m_slots[i].entry != nullptr) i = (i + 1) & mask;
  m_slots[i] = {hash, entry};
}

void TermIndex::grow(size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(m_slots);
  for (const Slot& slot : old)
    if (slot.entry != nullptr) place(slot.hash, slot.entry);
}

void TermIndex::insert(Entry& entry) {
  if (2 * (m_used + 1) > m_slots.size()) grow(m_slots.empty() ? 16 : 2 * m_slots.size());
  place(hash_of(entry.second.get_key()), &entry);
  ++m_used;
}

void TermIndex::erase(Entry& entry) {
  if (m_used == 0) return;
  const size_t mask = m_slots.size() - 1;
  size_t i = hash_of(entry.second.get_key()) & mask;
  while (m_slots[i].entry != &entry) {
    if (m_slots[i].entry == nullptr) return;
    i = (i + 1) & mask;
  }
  // Later slots of the same run move back into the hole when their home
  // slot does not lie after it, so that no probe stops short of them.
  for (size_t j = (i + 1) & mask; m_slots[j].entry != nullptr; j = (j + 1) & mask) {
    const size_t home = m_slots[j].hash & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    m_slots[i] = m_slots[j];
    i = j;
  }
  m_slots[i] = Slot{};
  --m_used;
}

void TermIndex::rebuild(std::map<uint64_t, PauliTerm>& terms) {
  m_slots.assign(std::bit_ceil(std::max<size_t>(16, 2 * terms.size())), Slot{});
  m_used = terms.size();
  for (Entry& entry : terms) place(hash_of(entry.second.get_key()), &entry);
}

}  // namespace Korvo3::HamiltonianPauli
