/*
 * Turns ElvanIR text into strings a test can compare directly: one line for each gate or
 * measurement, or the error that reading throws. The reading functions build a QProg from the
 * text, and a program's description is put together from the description of its gates. Nothing is
 * kept between calls.
 */
#include "ReaderTestSupport.h"

#include "Compiler/CompilerError.h"

namespace compiler_test {

std::string join(const std::vector<size_t>& list) {
  std::string text;
  for (size_t k = 0; k < list.size(); ++k) {
    if (k) text += ',';
    text += std::to_string(list[k]);
  }
  return text;
}

std::string describe(const Korvo3::QGate& gate) {
  std::string text = Korvo3::gate_type_name(gate.gate_type()) + " " + join(gate.target_qubits());
  if (!gate.control_qubits().empty()) text += " ctrl " + join(gate.control_qubits());
  if (gate.is_dagger()) text += " dag";
  if (!gate.parameters().empty()) {
    text += " (";
    for (size_t k = 0; k < gate.parameters().size(); ++k) {
      char buffer[32];
      // Six significant digits hide small differences: 0.12345678 is shown as 0.123457.
      std::snprintf(buffer, sizeof buffer, "%s%.6g", k ? "," : "", gate.parameters()[k]);
      text += buffer;
    }
    text += ")";
  }
  return text;
}

std::vector<std::string> describe(const Korvo3::QProg& program) {
  std::vector<std::string> lines;
  // A node that is neither a gate nor a measurement adds no line.
  for (const auto& node : program.flatten_operations()) {
    if (const auto* gate = std::get_if<Korvo3::QGate>(&node)) lines.push_back(describe(*gate));
    if (const auto* m = std::get_if<Korvo3::QMeasure>(&node))
      lines.push_back("M " + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().m_index));
  }
  return lines;
}

std::vector<std::string> read_lines(const std::string& text) { return describe(Korvo3::QProg(text, false)); }

std::string read_error(const std::string& text) {
  try {
    Korvo3::QProg program(text, false);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

std::string read_error_type(const std::string& text) {
  // Handlers are tried in order, so CompilerError must stay ahead of the more general
  // runtime_error.
  try {
    Korvo3::QProg program(text, false);
  } catch (const CompilerParser::CompilerError&) {
    return "CompilerError";
  } catch (const std::runtime_error&) {
    return "std::runtime_error";
  } catch (...) {
    return "other";
  }
  return "no error";
}

}  // namespace compiler_test
