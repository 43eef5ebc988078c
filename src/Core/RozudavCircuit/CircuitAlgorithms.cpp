/*
 * Computes circuit depth and gate counts, and renumbers qubits. For a remap, check_remap_values
 * vets the new indices, remap_table turns them into a lookup table, and remap_gate sends a gate's
 * controls and targets through it.
 */
#include "CircuitAlgorithms.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3::detail {

size_t depth_of(const std::vector<QGate>& gates) {
  std::unordered_map<size_t, int32_t> level;
  int32_t deepest = 0;
  for (const auto& gate : gates) {
    const auto qubits = gate.qubits();
    int32_t current = 0;
    // A qubit not met before enters the map at level 0. Gates on {0}, {1} and {0, 1} give levels
    // 1, 1 and 2, so the depth is 2.
    for (size_t q : qubits) current = std::max(current, level[q]);
    for (size_t q : qubits) level[q] = current + 1;
    if (!qubits.empty()) deepest = std::max(deepest, current + 1);
  }
  return static_cast<size_t>(deepest);
}

std::unordered_map<std::string, int32_t> count_ops_of(const std::vector<QGate>& gates) {
  std::unordered_map<std::string, int32_t> counts;
  for (const auto& gate : gates) ++counts[std::string(gate.m_control_qubits.size(), 'C') + gate.name()];
  return counts;
}

void check_remap_values(const std::vector<int>& values, const std::string& label) {
  if (std::any_of(values.begin(), values.end(), [](int v) { return v < 0; }))
    throw std::invalid_argument(label + " contains negative values.");
  // Negative values must be gone by now, as the cast would turn them into huge indices.
  for (int v : values) check_register_index(static_cast<uint64_t>(v), "new", label);
  std::unordered_set<int> seen;
  for (int v : values)
    if (!seen.insert(v).second) throw std::invalid_argument(label + " contains duplicate values.");
}

std::vector<size_t> remap_table(std::vector<size_t> used, const std::vector<int>& new_values) {
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  if (used.empty()) return {};
  // Indices come from nodes that checked them on entry; one edited in place
  // afterwards must not size the table (max + 1 would wrap).
  check_register_index(used.back(), "used", "remap");
  std::vector<size_t> table(used.back() + 1);
  for (size_t i = 0; i < table.size(); ++i) table[i] = i;
  // With used {5, 2} and new values {0, 1}, 2 goes to 0 and 5 to 1, while 0, 1, 3 and 4 keep their
  // index. Too few new values make at() throw.
  for (size_t k = 0; k < used.size(); ++k) table[used[k]] = static_cast<size_t>(new_values.at(k));
  return table;
}

std::vector<uint64_t> remapped(const std::vector<uint64_t>& list, const std::vector<size_t>& table) {
  std::vector<uint64_t> result;
  result.reserve(list.size());
  for (uint64_t value : list) result.push_back(table.at(value));
  return result;
}

void remap_gate(QGate& gate, const std::vector<size_t>& table) {
  // Both lists are made before either is stored, so a failed lookup among the targets cannot leave
  // the controls already renumbered.
  auto controls = remapped(gate.m_control_qubits, table);
  auto targets = remapped(gate.m_target_qubits, table);
  gate.m_control_qubits = std::move(controls);
  gate.m_target_qubits = std::move(targets);
}

std::vector<size_t> register_qubits(uint64_t declared, const std::vector<uint64_t>& listed) {
  std::vector<size_t> result;
  result.reserve(static_cast<size_t>(declared) + listed.size());
  // For declared = 3 and listed {5, 1} the result is 0, 1, 2, 5; repeats at or above declared are
  // kept.
  for (uint64_t q = 0; q < declared; ++q) result.push_back(q);
  for (uint64_t q : listed)
    if (q >= declared) result.push_back(q);
  return result;
}

std::string format_parameter(double value, size_t precision) { return fmt::format("{:.{}f}", value, precision); }

}  // namespace Korvo3::detail
