#include "GateRunText.h"

#include <utility>

#include "CircuitAlgorithms.h"

namespace Korvo3::detail {

GateRunText::GateRunText(size_t& max_qubit, size_t precision, size_t register_size, Emit emit)
    : m_max_qubit(max_qubit), m_precision(precision), m_register_size(register_size), m_emit(std::move(emit)) {}

void GateRunText::add(const QGate& gate) {
  if (m_open && gate.m_control_qubits != m_controls) close();
  if (!m_open) {
    m_open = true;
    m_controls.assign(gate.m_control_qubits.begin(), gate.m_control_qubits.end());
    if (!m_controls.empty()) m_emit(control_line(m_controls, m_max_qubit));
  }
  if (gate.m_is_dagger != m_dagger) {
    if (m_dagger) close_dagger();
    else open_dagger();
  }
  add_line(gate_ir_statement(gate, m_max_qubit, m_precision, m_register_size));
}

void GateRunText::add_line(const std::string& line) {
  if (!m_dagger) {
    m_emit(line);
    return;
  }
  m_starts.push_back(m_held.size());
  m_held += line;
}

void GateRunText::open_dagger() {
  m_dagger = true;
  m_emit("DAGGER\n");
}

void GateRunText::close_dagger() {
  m_dagger = false;
  // A DAGGER block acts as the adjoints of its statements, the last one
  // first: the bare statements written last to first act as the run's
  // daggered gates in their order.
  for (size_t i = m_starts.size(); i-- > 0;) {
    const size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_held.size();
    m_emit(m_held.substr(m_starts[i], end - m_starts[i]));
  }
  m_held.clear();
  m_starts.clear();
  m_emit("ENDDAGGER\n");
}

void GateRunText::close() {
  if (!m_open) return;
  m_open = false;
  if (m_dagger) close_dagger();
  if (!m_controls.empty()) m_emit("ENDCONTROL\n");
}

}  // namespace Korvo3::detail
