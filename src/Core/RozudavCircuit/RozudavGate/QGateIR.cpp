#include <algorithm>
#include <sstream>

#include "../CircuitAlgorithms.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {
namespace {

void write_qubits(std::ostream& out, const std::vector<uint64_t>& qubits, size_t& max_qubit) {
  for (size_t i = 0; i < qubits.size(); ++i) {
    out << (i ? "," : "") << "q[" << qubits[i] << "]";
    max_qubit = std::max<size_t>(max_qubit, qubits[i]);
  }
}

}  // namespace

std::string QGate::ir_str(size_t& max_qubit, size_t precision) const {
  check_decimals(precision, "QGate::ir_str");
  std::ostringstream out;
  const bool controlled = !m_control_qubits.empty();
  if (controlled) {
    out << "CONTROL ";
    write_qubits(out, m_control_qubits, max_qubit);
    out << "\n";
  }
  if (m_is_dagger) out << "DAGGER\n";
  if (m_gate_type == CP)
    out << "CR ";
  else if (m_gate_type == RPHI)
    out << "RPhi ";
  else
    out << m_name << " ";
  write_qubits(out, m_target_qubits, max_qubit);
  if (!m_parameters.empty()) {
    out << ",(";
    for (size_t i = 0; i < m_parameters.size(); ++i)
      out << (i ? "," : "") << detail::format_parameter(m_parameters[i], precision);
    out << ")";
  }
  out << "\n";
  if (m_is_dagger) out << "ENDDAGGER\n";
  if (controlled) out << "ENDCONTROL\n";
  return out.str();
}

std::string QGate::ir_str(size_t precision) const {
  size_t max_qubit = 0;
  return ir_str(max_qubit, precision);
}

}  // namespace Korvo3
