/*
 * Finds a term by its key through an open-addressing hash table with linear probing, whose slots
 * hold a hash and an id that m_by_id turns into a pointer to the map's entry. Id 0 marks an empty
 * slot, so no indexed term may use it. The slot count is a power of two, at least twice the terms,
 * so a mask can wrap probes and each probe meets an empty slot.
 */
#include "Operators/TermIndex.h"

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
  size_t hash;
  return find(key, hash);
}

TermIndex::Entry* TermIndex::find(const KeyType& key, size_t& hash) const {
  // Set even on a miss, so the caller can pass it to insert.
  hash = hash_of(key);
  // Also covers a table without slots, where the mask would wrap.
  if (m_used == 0) return nullptr;
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask; m_slots[i].id != 0; i = (i + 1) & mask) {
    if (m_slots[i].hash != hash) continue;
    Entry* entry = m_by_id[m_slots[i].id];
    if (key.is_equal_with(entry->second.get_key())) return entry;
  }
  return nullptr;
}

void TermIndex::place(Slot slot) {
  const size_t mask = m_slots.size() - 1;
  size_t i = slot.hash & mask;
  while (m_slots[i].id != 0) i = (i + 1) & mask;
  m_slots[i] = slot;
}

void TermIndex::grow(size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(m_slots);
  for (const Slot& slot : old)
    if (slot.id != 0) place(slot);
}

void TermIndex::reserve(size_t terms) {
  // Ten terms need 20 slots, rounded up to 32.
  if (2 * terms > m_slots.size()) grow(std::bit_ceil(2 * terms));
}

void TermIndex::insert(Entry& entry) { insert(entry, hash_of(entry.second.get_key())); }

void TermIndex::insert(Entry& entry, size_t hash) {
  // With 16 slots, the ninth term gives 18 > 16 and doubles the table.
  if (2 * (m_used + 1) > m_slots.size()) grow(m_slots.empty() ? 16 : 2 * m_slots.size());
  if (m_by_id.size() <= entry.first) m_by_id.resize(entry.first + 1, nullptr);
  m_by_id[entry.first] = &entry;
  place(Slot{hash, entry.first});
  ++m_used;
}

void TermIndex::erase(Entry& entry) {
  if (m_used == 0) return;
  const size_t mask = m_slots.size() - 1;
  size_t i = hash_of(entry.second.get_key()) & mask;
  while (m_slots[i].id != entry.first) {
    if (m_slots[i].id == 0) return;
    i = (i + 1) & mask;
  }
  // Later slots of the same run move back into the hole unless their home
  // slot lies after it, so that no probe stops short of them.
  for (size_t j = (i + 1) & mask; m_slots[j].id != 0; j = (j + 1) & mask) {
    const size_t home = m_slots[j].hash & mask;
    // True when home lies cyclically after i, up to j. With 8 slots, i = 6 and j = 1, home 7 stays
    // but home 5 moves.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    m_slots[i] = m_slots[j];
    i = j;
  }
  m_slots[i] = Slot{};
  m_by_id[entry.first] = nullptr;
  --m_used;
}

void TermIndex::copy_from(const TermIndex& source, std::map<uint64_t, PauliTerm>& terms) {
  m_slots = source.m_slots;
  m_used = source.m_used;
  m_by_id.assign(source.m_by_id.size(), nullptr);
  // Slots hold ids and copy as they are, but pointers must lead into the new map, which needs the
  // same ids.
  for (Entry& entry : terms) m_by_id[entry.first] = &entry;
}

}  // namespace Korvo3::HamiltonianPauli
