#include "Core/Noise/NoiseErrorTable.h"

#include <functional>
#include <string>

namespace Korvo3 {
namespace {

size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

size_t NoiseErrorTable::content_hash(const RozudavError& error) {
  size_t hash = mix(error.m_qubit_num, static_cast<size_t>(error.m_error_type));
  const std::hash<double> of_double;
  for (const KarusMatrix& matrix : error.m_data->karus_matrices) {
    hash = mix(hash, matrix.size());
    for (const auto& value : matrix) hash = mix(mix(hash, of_double(value.real())), of_double(value.imag()));
  }
  // The map's visiting order is not part of its value: its entries are
  // added up, which does not depend on it.
  size_t entries = 0;
  for (const auto& [key, weight] : error.m_data->pauli_map)
    entries += mix(std::hash<std::string>()(key), of_double(weight));
  return mix(hash, entries);
}

bool NoiseErrorTable::same_content(const RozudavError& a, const RozudavError& b) {
  if (a.m_data == b.m_data) return a.m_qubit_num == b.m_qubit_num && a.m_error_type == b.m_error_type;
  return a.m_qubit_num == b.m_qubit_num && a.m_error_type == b.m_error_type &&
         a.m_data->karus_matrices == b.m_data->karus_matrices && a.m_data->pauli_map == b.m_data->pauli_map;
}

const RozudavError& NoiseErrorTable::shared(const RozudavError& error) {
  const size_t hash = content_hash(error);
  auto [first, last] = m_errors.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (same_content(it->second, error)) return it->second;
  return m_errors.emplace(hash, error)->second;
}

}  // namespace Korvo3
