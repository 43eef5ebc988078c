#include "Operators/internal/TermIndex.h"

#include <functional>
#include <string_view>

namespace Korvo3::HamiltonianPauli {

size_t TermIndex::Hash::operator()(const KeyType& key) const {
  const auto words = key.significant_words();
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t)));
}

TermIndex::Entry* TermIndex::find(const KeyType& key) const {
  const auto found = m_entries.find(key);
  return found == m_entries.end() ? nullptr : *found;
}

void TermIndex::insert(Entry& entry) { m_entries.insert(&entry); }

void TermIndex::erase(Entry& entry) { m_entries.erase(&entry); }

void TermIndex::rebuild(std::map<uint64_t, PauliTerm>& terms) {
  m_entries.clear();
  m_entries.reserve(terms.size());
  for (Entry& entry : terms) m_entries.insert(&entry);
}

}  // namespace Korvo3::HamiltonianPauli
