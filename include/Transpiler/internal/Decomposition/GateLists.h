#pragma once
// Small helpers of the multi-controlled constructions, which index their
// qubit lists by position and build their circuits as lists of gates.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::gate_lists {

// A short list or a repeated qubit would read past the end or build a gate
// on itself.
inline void require_distinct(const char* where, std::vector<size_t> qubits) {
  std::sort(qubits.begin(), qubits.end());
  const auto repeated = std::adjacent_find(qubits.begin(), qubits.end());
  if (repeated != qubits.end()) throw std::runtime_error(fmt::format("{}: qubit {} is used twice", where, *repeated));
}

inline std::vector<size_t> with(std::vector<size_t> list, size_t q) {
  list.push_back(q);
  return list;
}

inline void append(std::vector<QGate>& to, const std::vector<QGate>& gates) {
  to.insert(to.end(), gates.begin(), gates.end());
}

// Reversed, each gate's dagger flag toggled.
inline std::vector<QGate> inverse(std::vector<QGate> gates) {
  for (auto& gate : gates) gate.dagger_in_place();
  std::reverse(gates.begin(), gates.end());
  return gates;
}

}  // namespace Korvo3::gate_lists
