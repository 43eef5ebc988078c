#include <iostream>
#include <sstream>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
  max_qubit = std::max<size_t>(max_qubit, m_qubit.m_index);
  max_cbit = std::max<size_t>(max_cbit, m_cbit.m_index);
  std::ostringstream out;
  out << "MEASURE q[" << m_qubit.m_index << "],c[" << m_cbit.m_index << "]\n";
  return out.str();
}

// A reader turns a DAGGER block into the adjoint of the block's operations
// in text order, and a CONTROL block into those operations under the
// controls. So each run of nodes that share their controls and dagger state
// gets its own blocks, and a daggered run is written in reverse stored order:
// reading the text back gives the operator that flattening gives.
std::string QCircuit::ir_str(size_t& max_qubit, size_t precision) const {
  check_decimals(precision, "QCircuit::ir_str");
  std::ostringstream out;
  write_ir(out, max_qubit, precision);
  return out.str();
}

// Nested circuits write into the same stream: returning their text level by
// level would copy it once per level of nesting.
void QCircuit::write_ir(std::ostream& out, size_t& max_qubit, size_t precision) const {
  check_records();
  const auto controls = controls_per_node();
  size_t begin = 0;
  while (begin < m_nodes.size()) {
    const bool daggered = is_dagger(begin);
    size_t end = begin + 1;
    while (end < m_nodes.size() && controls[end] == controls[begin] && is_dagger(end) == daggered) ++end;

    const auto& run_controls = controls[begin];
    if (!run_controls.empty()) {
      out << "CONTROL ";
      for (size_t i = 0; i < run_controls.size(); ++i) {
        out << (i ? "," : "") << "q[" << run_controls[i] << "]";
        max_qubit = std::max<size_t>(max_qubit, run_controls[i]);
      }
      out << "\n";
    }
    if (daggered) out << "DAGGER\n";
    for (size_t k = begin; k < end; ++k) {
      const auto& node = m_nodes[daggered ? end - 1 - (k - begin) : k];
      if (const auto* gate = std::get_if<QGate>(&node))
        out << gate->ir_str(max_qubit, precision);
      else
        std::get<QCircuit>(node).write_ir(out, max_qubit, precision);
    }
    if (daggered) out << "ENDDAGGER\n\n";
    if (!run_controls.empty()) out << "ENDCONTROL\n\n";
    begin = end;
  }
}

std::string QCircuit::elvanir(size_t precision) const {
  check_decimals(precision, "QCircuit::elvanir");
  size_t max_qubit = 0;
  const std::string body = ir_str(max_qubit, precision);
  std::ostringstream out;
  out << "QINIT " << max_qubit + 1 << "\n" << "CREG " << 1 << "\n" << body;
  return out.str();
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, size_t precision) const {
  check_decimals(precision, "QProg::ir_str");
  std::ostringstream out;
  for (const auto& node : flatten().operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      out << gate->ir_str(max_qubit, precision);
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      out << measure->ir_str(max_qubit, max_cbit);
    } else if (std::holds_alternative<Karus>(node)) {
      out << "// Karus\n";
      std::cerr << "Warrning: \n" << "\t<Code Pos> QProg\n" << "\t<Note> The QProg Node is Karus, it will not be show\n";
    }
  }
  return out.str();
}

std::string QProg::elvanir(size_t precision) const {
  check_decimals(precision, "QProg::elvanir");
  size_t max_qubit = 0;
  size_t max_cbit = 0;
  const std::string body = ir_str(max_qubit, max_cbit, precision);
  std::ostringstream out;
  out << "QINIT " << max_qubit + 1 << "\n" << "CREG " << max_cbit + 1 << "\n" << body;
  return out.str();
}

}  // namespace Korvo3
