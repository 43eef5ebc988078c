/*
 * Turns a gate into lines of circuit text. The statement with its qubits and parameters sits
 * innermost, wrapped in a DAGGER block if the flag is set and then in a CONTROL block if there are
 * controls. Along the way the caller's max_qubit is raised to the highest index written, and an
 * empty barrier uses it when no register size is given.
 */
#include <algorithm>
#include <sstream>

#include "../CircuitAlgorithms.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {
namespace {

// The maximum is only ever raised, so a caller can carry one variable through many gates; it must
// be initialised before the first.
void write_qubits(std::ostream& out, const std::vector<uint64_t>& qubits, size_t& max_qubit) {
  for (size_t i = 0; i < qubits.size(); ++i) {
    out << (i ? "," : "") << "q[" << qubits[i] << "]";
    max_qubit = std::max<size_t>(max_qubit, qubits[i]);
  }
}

}  // namespace

std::string QGate::ir_str(size_t& max_qubit, size_t precision) const {
  // A register size of 0 means unknown: an empty barrier then redeclares max_qubit + 1 qubits.
  return detail::gate_ir_text(*this, max_qubit, precision, 0);
}

std::string detail::gate_ir_statement(const QGate& gate, size_t& max_qubit, size_t precision,
                                     size_t register_size) {
  check_decimals(precision, "QGate::ir_str");
  std::ostringstream out;
  if (gate.m_gate_type == BARRIER && gate.m_target_qubits.empty()) {
    // The reader makes a barrier on no qubit only of `BARRIER q` while the
    // register is empty; the register is then declared again as it was.
    out << "QINIT 0\nBARRIER q\nQINIT " << (register_size ? register_size : max_qubit + 1) << "\n";
    return out.str();
  }
  if (gate.m_gate_type == CP)
    out << "CR ";
  else if (gate.m_gate_type == RPHI)
    out << "RPhi ";
  else
    out << gate.m_name << " ";
  write_qubits(out, gate.m_target_qubits, max_qubit);
  // Parameters follow the qubits in one bracket, as in "RPhi q[3],(a,b)"; a gate without any gets
  // no bracket.
  if (!gate.m_parameters.empty()) {
    out << ",(";
    for (size_t i = 0; i < gate.m_parameters.size(); ++i)
      out << (i ? "," : "") << detail::format_parameter(gate.m_parameters[i], precision);
    out << ")";
  }
  out << "\n";
  return out.str();
}

std::string detail::control_line(const std::vector<uint64_t>& controls, size_t& max_qubit) {
  std::ostringstream out;
  out << "CONTROL ";
  write_qubits(out, controls, max_qubit);
  out << "\n";
  return out.str();
}

std::string detail::gate_ir_text(const QGate& gate, size_t& max_qubit, size_t precision, size_t register_size) {
  check_decimals(precision, "QGate::ir_str");
  const bool controlled = !gate.m_control_qubits.empty();
  std::string text;
  // Controls are written before the statement, and the blocks close in reverse order.
  if (controlled) text += control_line(gate.m_control_qubits, max_qubit);
  if (gate.m_is_dagger) text += "DAGGER\n";
  text += gate_ir_statement(gate, max_qubit, precision, register_size);
  if (gate.m_is_dagger) text += "ENDDAGGER\n";
  if (controlled) text += "ENDCONTROL\n";
  return text;
}

std::string QGate::ir_str(size_t precision) const {
  size_t max_qubit = 0;
  return ir_str(max_qubit, precision);
}

}  // namespace Korvo3
