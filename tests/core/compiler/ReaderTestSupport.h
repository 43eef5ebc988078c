#pragma once
// Reading ElvanIR text into programs and describing what came out.

#include <cstdio>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"

namespace compiler_test {

inline std::string join(const std::vector<size_t>& list) {
  std::string text;
  for (size_t k = 0; k < list.size(); ++k) {
    if (k) text += ',';
    text += std::to_string(list[k]);
  }
  return text;
}

// "H 0", "CNOT 2,0", "RX 1 (0.5)", "X 0 ctrl 2,3 dag", "M 0->1".
inline std::string describe(const Korvo3::QGate& gate) {
  std::string text = Korvo3::gate_type_name(gate.gate_type()) + " " + join(gate.target_qubits());
  if (!gate.control_qubits().empty()) text += " ctrl " + join(gate.control_qubits());
  if (gate.is_dagger()) text += " dag";
  if (!gate.parameters().empty()) {
    text += " (";
    for (size_t k = 0; k < gate.parameters().size(); ++k) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%s%.6g", k ? "," : "", gate.parameters()[k]);
      text += buffer;
    }
    text += ")";
  }
  return text;
}

inline std::vector<std::string> describe(const Korvo3::QProg& program) {
  std::vector<std::string> lines;
  for (const auto& node : program.flatten_operations()) {
    if (const auto* gate = std::get_if<Korvo3::QGate>(&node)) lines.push_back(describe(*gate));
    if (const auto* m = std::get_if<Korvo3::QMeasure>(&node))
      lines.push_back("M " + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().m_index));
  }
  return lines;
}

inline std::vector<std::string> read_lines(const std::string& text) { return describe(Korvo3::QProg(text, false)); }

// The text of what reading `text` throws, or "no error".
inline std::string read_error(const std::string& text) {
  try {
    Korvo3::QProg program(text, false);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace compiler_test
