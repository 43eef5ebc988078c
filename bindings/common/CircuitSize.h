#pragma once
// How many gates a circuit holds, as far as a call's size needs telling.

#include <cstddef>
#include <variant>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"

namespace korvo_python {

// The gates of `circuit`, each nested circuit's counted too, or a number
// not below `cap` once there are that many: the count stops there, so that
// telling a small call from a long one stays cheap for any circuit. The
// nested levels wait in a list, not on the thread's stack.
inline size_t gates_up_to(const Korvo3::QCircuit& circuit, size_t cap) {
  size_t count = 0;
  std::vector<const Korvo3::QCircuit*> pending{&circuit};
  while (!pending.empty() && count < cap) {
    const Korvo3::QCircuit* level = pending.back();
    pending.pop_back();
    for (const auto& node : level->m_nodes) {
      if (count >= cap) break;
      if (const auto* nested = std::get_if<Korvo3::QCircuit>(&node))
        pending.push_back(nested);
      else
        ++count;
    }
  }
  return count;
}

// Whether every gate of `circuit` passing once over `elements` elements
// stays below `limit` (elements times gates): the measure of a small call
// that applies a circuit.
inline bool one_pass_below(const Korvo3::QCircuit& circuit, double elements, double limit) {
  if (elements >= limit) return false;
  return elements * double(gates_up_to(circuit, size_t(limit / elements) + 1)) < limit;
}

}  // namespace korvo_python
