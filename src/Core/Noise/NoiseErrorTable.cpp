#include "Core/Noise/NoiseErrorTable.h"

#include <algorithm>
#include <functional>
#include <string>

#include "RozudavErrorData.h"

namespace Korvo3 {
namespace {

size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

size_t NoiseErrorTable::content_hash(const RozudavError& error) {
  const RozudavError::Data& data = *error.m_data;
  size_t hash = mix(error.m_qubit_num, static_cast<size_t>(error.m_error_type));
  hash = mix(hash, static_cast<size_t>(data.operators));
  const std::hash<double> of_double;
  for (const auto& value : data.karus) hash = mix(mix(hash, of_double(value.real())), of_double(value.imag()));
  // The map's visiting order is not part of its value: its entries are
  // added up, which does not depend on it.
  size_t entries = 0;
  for (const auto& [key, weight] : data.entries) entries += mix(std::hash<std::string>()(key), of_double(weight));
  return mix(hash, entries);
}

namespace {

// Equal as maps: the same keys with the same weights, in any order.
bool same_map(const PauliEntries& a, const PauliEntries& b) {
  if (a.size() != b.size()) return false;
  PauliEntries a_sorted = a, b_sorted = b;
  std::sort(a_sorted.begin(), a_sorted.end());
  std::sort(b_sorted.begin(), b_sorted.end());
  return a_sorted == b_sorted;
}

}  // namespace

// The operators are compared as stored: operators the map's letters give are
// stored as such for equal maps alike, so equal errors store them alike.
bool NoiseErrorTable::same_content(const RozudavError& a, const RozudavError& b) {
  if (a.m_data == b.m_data) return a.m_qubit_num == b.m_qubit_num && a.m_error_type == b.m_error_type;
  return a.m_qubit_num == b.m_qubit_num && a.m_error_type == b.m_error_type &&
         a.m_data->operators == b.m_data->operators && a.m_data->karus == b.m_data->karus &&
         same_map(a.m_data->entries, b.m_data->entries);
}

const RozudavError& NoiseErrorTable::shared(const RozudavError& error) {
  const size_t hash = content_hash(error);
  auto [first, last] = m_errors.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (same_content(it->second, error)) return it->second;
  return m_errors.emplace(hash, error)->second;
}

}  // namespace Korvo3
