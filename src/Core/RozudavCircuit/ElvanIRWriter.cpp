#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
  return std::move(out).str();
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

namespace {

// Room for "QINIT <n>\nCREG <m>\n" with indices of up to 20 digits each.
constexpr size_t kHeaderRoom = 64;

// `text` holds kHeaderRoom bytes, then the body: the header, known only once
// the body is written, takes their place without the body being copied.
std::string with_header(std::string&& text, size_t qubits, size_t cbits) {
  const std::string header = "QINIT " + std::to_string(qubits) + "\nCREG " + std::to_string(cbits) + "\n";
  text.replace(0, kHeaderRoom, header);
  return std::move(text);
}

// Hands the lines of the nodes, as the flattened program lists them, to
// `emit`, nested programs and circuits walked in place; raises both maxima.
void write_flattened(const std::vector<QProgNode>& nodes, size_t& max_qubit, size_t& max_cbit, size_t precision,
                     bool warn, const std::function<void(const std::string&)>& emit) {
  for (const QProgNode& node : nodes) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      emit(gate->ir_str(max_qubit, precision));
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      emit(measure->ir_str(max_qubit, max_cbit));
    } else if (std::holds_alternative<Karus>(node)) {
      emit("// Karus\n");
      if (warn)
        std::cerr << "Warrning: \n" << "\t<Code Pos> QProg\n" << "\t<Note> The QProg Node is Karus, it will not be show\n";
    } else if (const auto* circuit = std::get_if<QCircuit>(&node)) {
      circuit->for_each_gate([&](const QGate& gate) { emit(gate.ir_str(max_qubit, precision)); });
    } else {
      write_flattened(std::get<QProg>(node).m_nodes, max_qubit, max_cbit, precision, warn, emit);
    }
  }
}

// `head` and then the program's text, in a string sized once: a first walk
// measures the text and the maxima, a second writes it. A string grown as
// it goes would hold its last buffers at once, and the allocator keeps the
// earlier ones: some 2.5 times the text at the peak.
std::string flattened_text(const std::vector<QProgNode>& nodes, size_t& max_qubit, size_t& max_cbit,
                           size_t precision, const std::function<std::string(size_t, size_t)>& head) {
  size_t length = 0;
  size_t qubits = max_qubit, cbits = max_cbit;
  write_flattened(nodes, qubits, cbits, precision, false, [&](const std::string& line) { length += line.size(); });
  std::string text = head(qubits, cbits);
  text.reserve(text.size() + length);
  write_flattened(nodes, max_qubit, max_cbit, precision, true, [&](const std::string& line) { text += line; });
  return text;
}

}  // namespace

std::string QCircuit::elvanir(size_t precision) const {
  check_decimals(precision, "QCircuit::elvanir");
  size_t max_qubit = 0;
  std::ostringstream out;
  out << std::string(kHeaderRoom, ' ');
  write_ir(out, max_qubit, precision);
  return with_header(std::move(out).str(), max_qubit + 1, 1);
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, size_t precision) const {
  check_decimals(precision, "QProg::ir_str");
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, [](size_t, size_t) { return std::string(); });
}

std::string QProg::elvanir(size_t precision) const {
  check_decimals(precision, "QProg::elvanir");
  size_t max_qubit = 0;
  size_t max_cbit = 0;
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, [](size_t qubits, size_t cbits) {
    return "QINIT " + std::to_string(qubits + 1) + "\nCREG " + std::to_string(cbits + 1) + "\n";
  });
}

}  // namespace Korvo3
