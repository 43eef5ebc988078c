#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Operators/PauliTerm.h"

namespace Korvo3::HamiltonianPauli {

// An operator's stored terms found by their letters: keys equal up to
// trailing identity words are the same string. Terms are named by their ids
// (from 1) and reached through a table by id that points into the operator's
// table of terms, whose entries stay in place until erased.
class TermIndex {
 public:
  using Entry = std::pair<const uint64_t, PauliTerm>;

  Entry* find(const KeyType& key) const;
  // The same, giving the key's hash for an insert that follows.
  Entry* find(const KeyType& key, size_t& hash) const;
  // The entry's key must not be indexed yet.
  void insert(Entry& entry);
  void insert(Entry& entry, size_t hash);
  void erase(Entry& entry);
  // Room for `terms` terms without growing.
  void reserve(size_t terms);
  // For `terms`, a copy of the table that `source` indexes: the slots are
  // taken as they are and only the table by id is pointed at the copy.
  void copy_from(const TermIndex& source, std::map<uint64_t, PauliTerm>& terms);

 private:
  // One open-addressed array of (hash, id) for the whole index, at most half
  // full, so that a probe compares hashes before it reads any key. Id 0 marks
  // an empty slot.
  struct Slot {
    size_t hash = 0;
    uint64_t id = 0;
  };
  static size_t hash_of(const KeyType& key);
  void place(Slot slot);
  void grow(size_t slots);

  std::vector<Slot> m_slots;
  size_t m_used = 0;
  std::vector<Entry*> m_by_id;
};

}  // namespace Korvo3::HamiltonianPauli
