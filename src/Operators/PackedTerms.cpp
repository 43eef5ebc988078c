/*
 * Stores Pauli terms in flat arrays indexed by id: a row of data in m_rows and m_stride key words
 * in m_words. A hash index of power-of-two size, probed linearly, leads from a key to its id, with
 * id 0 marking an empty slot. A caller probes for a key and, on a miss, hands the slot found to
 * add. Adding keeps the index at most half full, and erasing repairs the probe run but leaves the
 * row's place in the arrays.
 */
#include "Operators/PackedTerms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace Korvo3::HamiltonianPauli {

std::span<const uint64_t> PackedTerms::significant(std::span<const uint64_t> words) {
  // Padding depends on the stride, so trailing zeros are cut before keys are hashed or compared:
  // {5, 0, 0} and {5} are the same key.
  size_t used = words.size();
  while (used > 0 && words[used - 1] == 0) --used;
  return words.first(used);
}

size_t PackedTerms::hash_of(std::span<const uint64_t> significant_words) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(significant_words.data()),
                                                        significant_words.size() * sizeof(uint64_t)));
}

// A hit returns the id with kNoSlot; a miss returns id 0 and the free slot that ended the run,
// which add can fill directly. The loop ends only because the index always keeps an empty slot.
PackedTerms::Probe PackedTerms::probe(std::span<const uint64_t> significant_words, size_t hash) const {
  if (m_slots.empty()) return {};
  const size_t mask = m_slots.size() - 1;
  size_t i = hash & mask;
  for (; m_slots[i].id != 0; i = (i + 1) & mask) {
    // The 32 stored hash bits rule out most other keys without touching m_words; equal bits still
    // need the full comparison.
    if (m_slots[i].hash != uint32_t(hash)) continue;
    const auto stored = significant(words(m_slots[i].id));
    if (std::ranges::equal(stored, significant_words)) return {m_slots[i].id, kNoSlot};
  }
  return {0, i};
}

void PackedTerms::prefetch_index(size_t hash) const {
  if (!m_slots.empty()) __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
}

void PackedTerms::prefetch_term(size_t hash) const {
  if (m_slots.empty()) return;
  const size_t mask = m_slots.size() - 1;
  // The first few slots of the run only: at most half full, most runs are short.
  constexpr size_t kLooked = 4;
  size_t i = hash & mask;
  for (size_t n = 0; n < kLooked && m_slots[i].id != 0; ++n, i = (i + 1) & mask) {
    if (m_slots[i].hash != uint32_t(hash)) continue;
    const uint64_t id = m_slots[i].id;
    __builtin_prefetch(&m_rows[id]);
    __builtin_prefetch(m_words.data() + id * m_stride);
    return;
  }
}

// Looks for no equal key, so the caller must know the key is absent and that a free slot exists.
void PackedTerms::place(Slot slot) {
  const size_t mask = m_slots.size() - 1;
  size_t i = slot.hash & mask;
  while (m_slots[i].id != 0) i = (i + 1) & mask;
  m_slots[i] = slot;
}

void PackedTerms::grow(size_t slots) {
  // The memory make_room set aside, if any: assigning within its capacity
  // allocates nothing.
  std::vector<Slot> old = std::move(m_spare);
  old.assign(slots, Slot{});
  // After the swap `old` holds the previous slots, which are placed again from their stored hashes
  // without reading any key.
  old.swap(m_slots);
  for (const Slot& slot : old)
    if (slot.id != 0) place(slot);
}

void PackedTerms::reserve(size_t terms) {
  // Here `terms` is the total, not an addition: 100 terms ask for 200 slots, rounded up to 256.
  if (2 * terms > m_slots.size()) grow(std::bit_ceil(2 * terms));
}

void PackedTerms::reserve(size_t terms, uint64_t id_end, size_t word_count) {
  const size_t slots = slots_for(m_used + terms);
  if (slots > m_slots.size()) grow(slots);
  const size_t stride = stride_for(m_stride, word_count);
  // Widening comes before the word reservation, which is sized by the new stride.
  if (stride != m_stride) widen(stride);
  m_rows.reserve(id_end);
  m_words.reserve(id_end * m_stride);
}

size_t PackedTerms::reserved_bytes(size_t terms, uint64_t id_end, size_t word_count) {
  return slots_for(terms) * sizeof(Slot) + id_end * (sizeof(Row) + stride_for(1, word_count) * sizeof(uint64_t));
}

PackedTerms PackedTerms::copy_with_room(const PackedTerms& other, size_t extra_rows) {
  PackedTerms copy;
  const size_t rows = other.m_rows.size() + extra_rows;
  // Reserving before assigning gives the copy its extra room in one allocation per vector.
  copy.m_rows.reserve(rows);
  copy.m_rows.assign(other.m_rows.begin(), other.m_rows.end());
  copy.m_words.reserve(rows * other.m_stride);
  copy.m_words.assign(other.m_words.begin(), other.m_words.end());
  copy.m_stride = other.m_stride;
  copy.m_slots = other.m_slots;
  copy.m_used = other.m_used;
  return copy;
}

namespace {

// Capacity for `count`, at least doubled when it grows, so that a run of
// small sums does not move the whole vector each time.
template <typename T>
void reserve_doubling(std::vector<T>& v, size_t count) {
  if (count > v.capacity()) v.reserve(std::max(count, 2 * v.capacity()));
}

}  // namespace

void PackedTerms::make_room(size_t terms, uint64_t id_end) {
  // Within one doubling of the most terms there can be, so that the index
  // grows at most once.
  const size_t most = m_used + terms;
  if (most > m_slots.size()) grow(std::bit_ceil(std::max<size_t>(most, 16)));
  // The growth above may leave the index more than half full once all terms are in, so the next
  // doubling is set aside for add. With most = 20 and 16 slots, the index grows to 32 and room for
  // 64 is kept.
  if (2 * most > m_slots.size()) m_spare.reserve(2 * m_slots.size());
  reserve_doubling(m_rows, id_end);
  reserve_doubling(m_words, id_end * m_stride);
}

// Tests real and imaginary parts separately, not the magnitude. A NaN part gives false, and a
// table without rows gives true.
bool PackedTerms::coefficients_below(double bound) const {
  bool below = true;
  for (const Row& row : m_rows) below &= (std::abs(row.coef.real()) < bound) & (std::abs(row.coef.imag()) < bound);
  return below;
}

// Leaves the index and m_used alone, so terms at or beyond id_end must be erased first, or their
// slots would point past the rows.
void PackedTerms::drop_rows_from(uint64_t id_end) {
  m_rows.resize(id_end);
  m_words.resize(id_end * m_stride);
}

void PackedTerms::widen(size_t stride) {
  // Built aside and zero filled, so a failed allocation changes nothing and the words past each
  // key stay zero.
  std::vector<uint64_t> wider(m_rows.size() * stride, 0);
  for (size_t id = 0; id < m_rows.size(); ++id)
    std::copy_n(m_words.begin() + ptrdiff_t(id * m_stride), m_rows[id].word_count,
                wider.begin() + ptrdiff_t(id * stride));
  m_words.swap(wider);
  m_stride = stride;
}

// The key must not be in the table yet, and id must not be 0, which would read as an empty slot.
// `slot` is the one a probe of the unchanged index returned, or kNoSlot to search again.
void PackedTerms::add(uint64_t id, std::span<const uint64_t> words, size_t key_max, size_t term_max,
                      std::complex<double> coef, size_t hash, size_t slot) {
  if (id > UINT32_MAX) throw std::length_error("PauliOperator: more than 2^32 - 1 terms");
  // Every allocation comes first, so that running out of memory leaves the
  // table as it was.
  if (2 * (m_used + 1) > m_slots.size()) {
    grow(m_slots.empty() ? 16 : 2 * m_slots.size());
    slot = kNoSlot;  // the probe's slot was in the index before
  }
  if (words.size() > m_stride) widen(stride_for(m_stride, words.size()));
  if (id >= m_rows.size()) {
    m_words.resize((id + 1) * m_stride, 0);
    m_rows.resize(id + 1);
  }
  // Writes only the key's own words; the rest of the stride is already zero, also for a reused id,
  // because erase clears it.
  std::copy(words.begin(), words.end(), m_words.begin() + ptrdiff_t(id * m_stride));
  m_rows[id] = Row{coef, uint16_t(term_max), uint16_t(key_max), uint16_t(words.size()), 1};
  if (slot == kNoSlot)
    place(Slot{uint32_t(hash), uint32_t(id)});
  else
    m_slots[slot] = Slot{uint32_t(hash), uint32_t(id)};
  ++m_used;
}

void PackedTerms::remove_slot(uint64_t id, size_t hash) {
  const size_t mask = m_slots.size() - 1;
  size_t i = hash & mask;
  while (m_slots[i].id != id) {
    if (m_slots[i].id == 0) return;
    i = (i + 1) & mask;
  }
  // Later slots of the same run move back into the hole unless their home
  // slot lies after it, so that no probe stops short of them.
  for (size_t j = (i + 1) & mask; m_slots[j].id != 0; j = (j + 1) & mask) {
    const size_t home = m_slots[j].hash & mask;
    // True when the slot's home lies cyclically after the hole and up to j. With 8 slots, hole 6
    // and j = 1, home 7 stays, while home 6 moves back.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    m_slots[i] = m_slots[j];
    i = j;
  }
  m_slots[i] = Slot{};
}

void PackedTerms::erase(uint64_t id) {
  if (!live(id)) return;
  // The hash comes from the stored words, so the slot has to go before they are cleared.
  remove_slot(id, hash_of(significant(words(id))));
  std::fill_n(m_words.begin() + ptrdiff_t(id * m_stride), m_stride, 0);
  m_rows[id] = Row{};
  --m_used;
}

PauliTerm PackedTerms::make_term(std::span<const uint64_t> words, const Row& row) {
  KeyType key;
  key.m_words.assign(words.begin(), words.end());
  key.m_word_count = words.size();
  // The key's highest index is restored from the row instead of being worked out from the words
  // again.
  key.m_max_idx = row.key_max;
  return PauliTerm(std::move(key), row.coef, row.term_max);
}

}  // namespace Korvo3::HamiltonianPauli
