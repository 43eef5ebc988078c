#pragma once

#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Operators/PauliTerm.h"

namespace Korvo3::HamiltonianPauli {

// An operator's stored terms in a few flat arrays, so that copying or freeing
// the whole operator costs a handful of allocations, not two a term. A term
// lives in the row of its id (ids start at 1; a freed id leaves its row empty
// until it is issued again), its key words in a block of `stride` words at the
// same place, and one open-addressed array of (hash, id) finds a term by its
// letters: keys equal up to trailing identity words are the same string.
class PackedTerms {
 public:
  // Qubit indices stay below pauli_qubit_limit, so 16 bits hold them and a
  // row takes 24 bytes.
  struct Row {
    std::complex<double> coef;
    uint16_t term_max = 0;    // the term's get_max_qbit_idx()
    uint16_t key_max = 0;     // its key's m_max_idx
    uint16_t word_count = 0;  // its key's m_words.size(), trailing zero words included
    uint16_t live = 0;
  };

  size_t size() const { return m_used; }
  // Every stored id lies below this.
  uint64_t id_end() const { return m_rows.size(); }
  bool live(uint64_t id) const { return id < m_rows.size() && m_rows[id].live != 0; }
  const Row& row(uint64_t id) const { return m_rows[id]; }
  Row& row(uint64_t id) { return m_rows[id]; }
  // The key's words as the term holds them.
  std::span<const uint64_t> words(uint64_t id) const {
    return {m_words.data() + id * m_stride, m_rows[id].word_count};
  }
  size_t widest_key() const { return m_stride; }
  size_t index_slots() const { return m_slots.size(); }

  static std::span<const uint64_t> significant(std::span<const uint64_t> words);
  static size_t hash_of(std::span<const uint64_t> significant_words);
  static constexpr size_t kNoSlot = SIZE_MAX;
  // A lookup's end: the id of the stored term with these significant words,
  // or 0 and the empty slot where the term would be placed (kNoSlot while
  // the index has no slots).
  struct Probe {
    uint64_t id = 0;
    size_t slot = kNoSlot;
  };
  Probe probe(std::span<const uint64_t> significant_words, size_t hash) const;
  // Asks the memory for what a probe for this hash will read, without
  // waiting: `index` the index's slots, `term` also the row and key words of
  // a stored term whose slot holds this hash (read from the index, so the
  // slots should be fetched a while before). A hint only: nothing changes.
  void prefetch_index(size_t hash) const;
  void prefetch_term(size_t hash) const;
  // The id of the stored term with these significant words, 0 if none.
  uint64_t find(std::span<const uint64_t> significant_words, size_t hash) const {
    return probe(significant_words, hash).id;
  }
  // Stores a term under an id not in use; `slot` is where a probe for its
  // words ended, with the index unchanged since, or kNoSlot. Throws (out of
  // memory, or an id past 2^32 - 1) before anything changes.
  void add(uint64_t id, std::span<const uint64_t> words, size_t key_max, size_t term_max,
           std::complex<double> coef, size_t hash, size_t slot = kNoSlot);
  void erase(uint64_t id);
  // Room for `terms` terms in the index without growing.
  void reserve(size_t terms);
  // Room for `terms` terms of keys of `word_count` words under ids below
  // `id_end`, so that adding them allocates nothing more: the table as
  // adding them would leave it, its memory taken at once.
  void reserve(size_t terms, uint64_t id_end, size_t word_count);
  // The bytes that reserve(terms, id_end, word_count) takes on an empty table.
  static size_t reserved_bytes(size_t terms, uint64_t id_end, size_t word_count);
  // A copy whose rows have room for `extra_rows` more ids without moving.
  static PackedTerms copy_with_room(const PackedTerms& other, size_t extra_rows);
  // Drops the rows from `id_end` on, every one of them erased: their memory
  // is kept, nothing is allocated.
  void drop_rows_from(uint64_t id_end);
  // Room for `terms` more terms under ids below `id_end`, their keys no
  // wider than widest_key(): the adds that follow allocate nothing, and so
  // cannot fail for memory, until release_room(). The index's next size is
  // only set aside, not written, so an index that never grows costs no pages.
  void make_room(size_t terms, uint64_t id_end);
  void release_room() { m_spare = {}; }
  // Whether the real and imaginary part of every coefficient lie strictly
  // between -bound and bound (a NaN does not).
  bool coefficients_below(double bound) const;

  // The term as a PauliTerm of its own.
  PauliTerm term(uint64_t id) const { return make_term(words(id), m_rows[id]); }
  static PauliTerm make_term(std::span<const uint64_t> words, const Row& row);
  // A term handed out before takes the maximum `term_max`, raised or
  // lowered, in place: nothing is allocated.
  static void set_term_max(PauliTerm& term, size_t term_max) { term.m_max_qbit_idx = term_max; }

 private:
  // At most half full, so that a probe compares hashes before it reads any
  // key. Id 0 marks an empty slot; a slot keeps the low half of the hash,
  // which places it. Ids stay below 2^32: each is a row of memory.
  struct Slot {
    uint32_t hash = 0;
    uint32_t id = 0;
  };
  void place(Slot slot);
  void grow(size_t slots);
  void widen(size_t stride);
  // The stride a key of `word_count` words widens a table of `stride` to.
  static size_t stride_for(size_t stride, size_t word_count) {
    return word_count > stride ? std::max(word_count, 2 * stride) : stride;
  }
  // The slots the index holds once `terms` terms were added one by one.
  static size_t slots_for(size_t terms) { return terms == 0 ? 0 : std::bit_ceil(std::max<size_t>(2 * terms, 16)); }
  void remove_slot(uint64_t id, size_t hash);

  std::vector<Row> m_rows;
  std::vector<uint64_t> m_words;
  size_t m_stride = 1;
  std::vector<Slot> m_slots;
  // Memory for the index's next size, set aside by make_room.
  std::vector<Slot> m_spare;
  size_t m_used = 0;
};

}  // namespace Korvo3::HamiltonianPauli
