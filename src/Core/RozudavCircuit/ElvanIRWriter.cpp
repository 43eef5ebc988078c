#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "NestedWalks.h"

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
// level would copy it once per level of nesting. The open levels are kept in
// a list of frames, not on the thread's stack.
void QCircuit::write_ir(std::ostream& out, size_t& max_qubit, size_t precision) const {
  // A level's nodes are written in runs that share their controls and
  // dagger state; `next` walks the current run [begin, end).
  struct Frame {
    const QCircuit* circuit;
    std::vector<std::vector<uint64_t>> controls;
    size_t begin = 0, end = 0, next = 0;
    bool daggered = false;

    explicit Frame(const QCircuit& c) : circuit(&c) {
      c.check_records();
      controls = c.controls_per_node();
    }
  };
  std::vector<Frame> open;
  open.emplace_back(*this);
  while (!open.empty()) {
    Frame& frame = open.back();
    const QCircuit& circuit = *frame.circuit;
    if (frame.next == frame.end) {
      if (frame.end > frame.begin) {
        if (frame.daggered) out << "ENDDAGGER\n\n";
        if (!frame.controls[frame.begin].empty()) out << "ENDCONTROL\n\n";
        frame.begin = frame.end;
      }
      if (frame.begin == circuit.m_nodes.size()) {
        open.pop_back();
        continue;
      }
      const size_t begin = frame.begin;
      frame.daggered = circuit.is_dagger(begin);
      frame.end = begin + 1;
      while (frame.end < circuit.m_nodes.size() && frame.controls[frame.end] == frame.controls[begin] &&
             circuit.is_dagger(frame.end) == frame.daggered)
        ++frame.end;
      frame.next = begin;
      const auto& run_controls = frame.controls[begin];
      if (!run_controls.empty()) {
        out << "CONTROL ";
        for (size_t i = 0; i < run_controls.size(); ++i) {
          out << (i ? "," : "") << "q[" << run_controls[i] << "]";
          max_qubit = std::max<size_t>(max_qubit, run_controls[i]);
        }
        out << "\n";
      }
      if (frame.daggered) out << "DAGGER\n";
    }
    const size_t k = frame.next++;
    const auto& node = circuit.m_nodes[frame.daggered ? frame.end - 1 - (k - frame.begin) : k];
    if (const auto* gate = std::get_if<QGate>(&node))
      out << gate->ir_str(max_qubit, precision);
    else
      open.emplace_back(std::get<QCircuit>(node));  // `frame` is not used past this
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
  detail::for_each_node_entering<QProg>(nodes, [](const QProg&) { return true; }, [&](const QProgNode& node) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      emit(gate->ir_str(max_qubit, precision));
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      emit(measure->ir_str(max_qubit, max_cbit));
    } else if (std::holds_alternative<Karus>(node)) {
      emit("// Karus\n");
      if (warn)
        report_warning("Warrning: \n\t<Code Pos> QProg\n\t<Note> The QProg Node is Karus, it will not be show\n");
    } else if (const auto* circuit = std::get_if<QCircuit>(&node)) {
      circuit->for_each_gate([&](const QGate& gate) { emit(gate.ir_str(max_qubit, precision)); });
    }
  });
}

// The reader takes QIF and QWHILE only with conditions known while reading,
// so no text holds a branch on a classical bit: written without its
// condition, a dynamic program's body would read back as run every time.
void refuse_dynamic(const QProg& program, const std::vector<QProgNode>& nodes, const char* where) {
  const QProg* dynamic = program.m_is_dynamic ? &program : internal::first_dynamic_program(nodes);
  if (!dynamic) return;
  throw std::invalid_argument(fmt::format(
      "{}: the program {} is dynamic (it runs under a classical condition), and ElvanIR text carries no "
      "classical control flow: read back, its body would run whatever the classical bits say, so no text is "
      "written",
      where, dynamic->m_name));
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
  refuse_dynamic(*this, m_nodes, "QProg::ir_str");
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, [](size_t, size_t) { return std::string(); });
}

std::string QProg::elvanir(size_t precision) const {
  check_decimals(precision, "QProg::elvanir");
  refuse_dynamic(*this, m_nodes, "QProg::elvanir");
  size_t max_qubit = 0;
  size_t max_cbit = 0;
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, [](size_t qubits, size_t cbits) {
    return "QINIT " + std::to_string(qubits + 1) + "\nCREG " + std::to_string(cbits + 1) + "\n";
  });
}

}  // namespace Korvo3
