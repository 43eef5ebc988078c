#pragma once
// The ElvanIR lines of a sequence of gates: consecutive gates that share
// their controls written in one CONTROL block, and consecutive daggered ones
// among them in one DAGGER block inside it. A reader counts each block as a
// node: a block per gate would double the nodes of a text whose gates share
// one block, and write a text the reader took back past its node limit. Not
// part of the API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::detail {

class GateRunText {
 public:
  using Emit = std::function<void(const std::string&)>;

  // `max_qubit`, `precision` and `register_size` as gate_ir_text takes them;
  // `emit` receives the text piece by piece, in order.
  GateRunText(size_t& max_qubit, size_t precision, size_t register_size, Emit emit);

  // The gates in the order they act: each reads back as that gate, in that place.
  void add(const QGate& gate);
  // A line that reads as nothing (a comment) in its place among the gates:
  // it does not end the run.
  void add_line(const std::string& line);
  // Ends the open run: call before any other statement is written, and at the end.
  void close();

 private:
  void open_dagger();
  void close_dagger();

  size_t& m_max_qubit;
  size_t m_precision;
  size_t m_register_size;
  Emit m_emit;
  bool m_open = false;
  bool m_dagger = false;
  std::vector<uint64_t> m_controls;
  // A daggered run reads back as the adjoint of its statements in text
  // order, so its statements are held and written last to first.
  std::string m_held;
  std::vector<size_t> m_starts;
};

}  // namespace Korvo3::detail
