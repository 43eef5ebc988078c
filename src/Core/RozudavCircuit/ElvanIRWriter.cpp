#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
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
#include "CircuitAlgorithms.h"
#include "GateRunText.h"
#include "NestedWalks.h"

namespace Korvo3 {

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
  max_qubit = std::max<size_t>(max_qubit, m_qubit.m_index);
  max_cbit = std::max<size_t>(max_cbit, m_cbit.m_index);
  std::ostringstream out;
  out << "MEASURE q[" << m_qubit.m_index << "],c[" << m_cbit.m_index << "]\n";
  return out.str();
}

namespace {

// The reader refuses a text that gives no node, so a whole text with nodes
// but no line that makes one holds this empty block: it reads back as an
// empty circuit, whose operator is the identity.
constexpr const char* kEmptyBlock = "DAGGER\nENDDAGGER\n";

// A barrier on no qubit declares the register again after it, with a size
// known only once the whole text is written: its line holds this stand-in,
// no register size the writer otherwise writes, until then.
constexpr size_t kRegisterSizeLater = std::numeric_limits<size_t>::max();

void fill_register_size(std::string& text, size_t register_size) {
  const std::string later = "\nQINIT " + std::to_string(kRegisterSizeLater) + "\n";
  size_t at = text.find(later);
  if (at == std::string::npos) return;
  const std::string size = "\nQINIT " + std::to_string(register_size) + "\n";
  std::string filled;
  filled.reserve(text.size());
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(later, from)) {
    filled.append(text, from, at - from).append(size);
    from = at + later.size();
  }
  filled.append(text, from, std::string::npos);
  text = std::move(filled);
}

}  // namespace

// A reader turns a DAGGER block into the adjoint of the block's operations
// in text order, and a CONTROL block into those operations under the
// controls. So each run of nodes that share their controls and dagger state
// gets its own blocks, and a daggered run is written in reverse stored order:
// reading the text back gives the operator that flattening gives.
std::string QCircuit::ir_str(size_t& max_qubit, size_t precision) const {
  check_decimals(precision, "QCircuit::ir_str");
  std::ostringstream out;
  write_ir(out, max_qubit, precision);
  std::string text = std::move(out).str();
  fill_register_size(text, max_qubit + 1);
  return text;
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
  // A level's gates that carry controls or a dagger of their own share
  // blocks too, within the level's run.
  detail::GateRunText gates(max_qubit, precision, kRegisterSizeLater, [&out](const std::string& text) { out << text; });
  std::vector<Frame> open;
  open.emplace_back(*this);
  while (!open.empty()) {
    Frame& frame = open.back();
    const QCircuit& circuit = *frame.circuit;
    if (frame.next == frame.end) {
      gates.close();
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
      if (!run_controls.empty()) out << detail::control_line(run_controls, max_qubit);
      if (frame.daggered) out << "DAGGER\n";
    }
    const size_t k = frame.next++;
    const auto& node = circuit.m_nodes[frame.daggered ? frame.end - 1 - (k - frame.begin) : k];
    if (const auto* gate = std::get_if<QGate>(&node)) {
      gates.add(*gate);
    } else {
      gates.close();
      open.emplace_back(std::get<QCircuit>(node));  // `frame` is not used past this
    }
  }
  gates.close();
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

// What a walk of write_flattened met.
struct Written {
  bool statement = false;  // a gate or a measurement
  bool circuit = false;
};

// Hands the lines of the nodes, as the flattened program lists them, to
// `emit`, nested programs and circuits walked in place; raises both maxima.
// `register_size` is the qubit count the text declares.
Written write_flattened(const std::vector<QProgNode>& nodes, size_t& max_qubit, size_t& max_cbit, size_t precision,
                        size_t register_size, bool warn, const std::function<void(const std::string&)>& emit) {
  Written written;
  detail::GateRunText gates(max_qubit, precision, register_size, emit);
  const auto emit_gate = [&](const QGate& gate) {
    written.statement = true;
    gates.add(gate);
  };
  detail::for_each_node_entering<QProg>(nodes, [](const QProg&) { return true; }, [&](const QProgNode& node) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      emit_gate(*gate);
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      gates.close();
      written.statement = true;
      emit(measure->ir_str(max_qubit, max_cbit));
    } else if (std::holds_alternative<Karus>(node)) {
      // A comment, which the reader passes over: a block of gates around it
      // stays whole, and reads back as written.
      gates.add_line("// Karus\n");
      if (warn)
        report_warning("Warrning: \n\t<Code Pos> QProg\n\t<Note> The QProg Node is Karus, it will not be show\n");
    } else if (const auto* circuit = std::get_if<QCircuit>(&node)) {
      written.circuit = true;
      circuit->for_each_gate(emit_gate);
    }
  });
  gates.close();
  return written;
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
// earlier ones: some 2.5 times the text at the peak. `whole` asks for a text
// the reader takes: one that gives a node whenever the program holds a circuit.
std::string flattened_text(const std::vector<QProgNode>& nodes, size_t& max_qubit, size_t& max_cbit,
                           size_t precision, bool whole, const std::function<std::string(size_t, size_t)>& head) {
  size_t length = 0;
  size_t qubits = max_qubit, cbits = max_cbit;
  // The stand-in has the most digits any register size has.
  const Written met = write_flattened(nodes, qubits, cbits, precision, kRegisterSizeLater, false,
                                      [&](const std::string& line) { length += line.size(); });
  const bool empty_block = whole && met.circuit && !met.statement;
  std::string text = head(qubits, cbits);
  text.reserve(text.size() + length + (empty_block ? std::strlen(kEmptyBlock) : 0));
  write_flattened(nodes, max_qubit, max_cbit, precision, qubits + 1, true, [&](const std::string& line) { text += line; });
  if (empty_block) text += kEmptyBlock;
  return text;
}

}  // namespace

std::string QCircuit::elvanir(size_t precision) const {
  check_decimals(precision, "QCircuit::elvanir");
  size_t max_qubit = 0;
  std::ostringstream out;
  out << std::string(kHeaderRoom, ' ');
  write_ir(out, max_qubit, precision);
  std::string text = std::move(out).str();
  if (text.size() == kHeaderRoom) text += kEmptyBlock;
  fill_register_size(text, max_qubit + 1);
  return with_header(std::move(text), max_qubit + 1, 1);
}

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, size_t precision) const {
  check_decimals(precision, "QProg::ir_str");
  refuse_dynamic(*this, m_nodes, "QProg::ir_str");
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, false,
                        [](size_t, size_t) { return std::string(); });
}

std::string QProg::elvanir(size_t precision) const {
  check_decimals(precision, "QProg::elvanir");
  refuse_dynamic(*this, m_nodes, "QProg::elvanir");
  size_t max_qubit = 0;
  size_t max_cbit = 0;
  return flattened_text(m_nodes, max_qubit, max_cbit, precision, true, [](size_t qubits, size_t cbits) {
    return "QINIT " + std::to_string(qubits + 1) + "\nCREG " + std::to_string(cbits + 1) + "\n";
  });
}

}  // namespace Korvo3
