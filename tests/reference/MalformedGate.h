#pragma once
// A gate whose public fields were edited after construction into a shape the
// constructors refuse: later stages must still fail cleanly on it.

#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace reference {

inline Korvo3::QGate malformed_gate(Korvo3::GateType type, std::vector<uint64_t> targets,
                                    std::vector<uint64_t> controls = {}, std::vector<double> parameters = {}) {
  Korvo3::QGate gate;
  gate.m_gate_type = type;
  const auto named = Korvo3::gate_type_names.find(type);
  if (named != Korvo3::gate_type_names.end()) gate.m_name = named->second;
  gate.m_target_qubits = std::move(targets);
  gate.m_control_qubits = std::move(controls);
  gate.m_parameters = std::move(parameters);
  return gate;
}

}  // namespace reference
