#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>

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
  // Not noexcept, so that the set keeps each entry's hash beside it and
  // compares keys only on equal hashes.
  struct Hash {
    using is_transparent = void;
    size_t operator()(const KeyType& key) const;
    size_t operator()(const Entry* entry) const { return (*this)(entry->second.get_key()); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const KeyType& a, const Entry* b) const { return a.is_equal_with(b->second.get_key()); }
    bool operator()(const Entry* a, const KeyType& b) const { return b.is_equal_with(a->second.get_key()); }
    bool operator()(const Entry* a, const Entry* b) const { return a == b || (*this)(a->second.get_key(), b); }
  };

  std::unordered_set<Entry*, Hash, Equal> m_entries;
};

}  // namespace Korvo3::HamiltonianPauli
