#pragma once

#include <stdexcept>

#include "Core/RozudavCircuit/QMeasure.h"

namespace Korvo3::detail {

// A Measure gate of a gate list names its qubit as first target and its
// classical bit as first parameter.
inline QMeasure measure_from_gate(const QGate& gate) {
  if (gate.m_target_qubits.empty() || gate.m_parameters.empty() || gate.m_parameters.front() < 0)
    throw std::invalid_argument("a Measure gate needs a target qubit and a non-negative classical bit");
  return QMeasure(Qubit(gate.m_target_qubits.front()), CBit(static_cast<uint64_t>(gate.m_parameters.front())));
}

}  // namespace Korvo3::detail
