#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Operators/PauliTerm.h"

namespace Korvo3::HamiltonianPauli {

// An operator's stored terms found by their letters: keys equal up to
// trailing identity words are the same string. It points into the operator's
// table of terms by id, whose entries stay in place until erased, so a copy
// of the table needs a new index (rebuild).
class TermIndex {
 public:
  using Entry = std::pair<const uint64_t, PauliTerm>;

  Entry* find(const KeyType& key) const;
  // The entry's key must not be indexed yet.
  void insert(Entry& entry);
  void erase(Entry& entry);
  void rebuild(std::map<uint64_t, PauliTerm>& terms);

 private:
  // One open-addressed array of (hash, entry) for the whole index, at most
  // half full: a copy rebuilds it with one allocation, and a probe compares
  // hashes before it reads any key. An empty slot has no entry.
  struct Slot {
    size_t hash = 0;
    Entry* entry = nullptr;
  };
  static size_t hash_of(const KeyType& key);
  void place(size_t hash, Entry* entry);
  void grow(size_t slots);

  std::vector<Slot> m_slots;
  size_t m_used = 0;
};

}  // namespace Korvo3::HamiltonianPauli
