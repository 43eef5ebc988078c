// Where each operation goes on the wires: every piece of an operation is
// placed at the greatest length among the wires its qubits span (or at a
// fixed offset from it), so it never starts left of what is drawn there.
#include <algorithm>

#include <fmt/format.h>

#include "Core/RozudavCircuit/GateType.h"
#include "Visualization/DrawText/DrawPicture.h"
#include "WireKey.h"

namespace Korvo3 {
namespace {

const char* const kBarrier = "BARRIER";

// Converts each number through wire_key, so a qubit beyond the 32-bit range throws before the
// caller has drawn anything. Duplicates are kept. The ascending order is what lets callers take
// front and back as the outermost wires and neighbours as the ends of a gap.
std::vector<int32_t> sorted_keys(const std::vector<size_t>& first, const std::vector<size_t>& second = {}) {
  std::vector<int32_t> keys;
  keys.reserve(first.size() + second.size());
  for (size_t q : first) keys.push_back(drawing::wire_key(q));
  for (size_t q : second) keys.push_back(drawing::wire_key(q));
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Expects qubits in ascending order, since the front is taken as the top wire and the back as the
// bottom one. With {1, 3, 5}, wire 1 joins downward, wire 5 upward and wire 3 both ways; a list of
// one leaves the cell unconnected.
void DrawPicture::set_connect_direction(const int32_t& qubit, const std::vector<int32_t>& qubits, DrawBox& cell) {
  if (qubits.size() <= 1) return;
  if (qubit == qubits.front()) {
    cell.set_bot_connected();
  } else if (qubit == qubits.back()) {
    cell.set_top_connected();
  } else {
    cell.set_bot_connected();
    cell.set_top_connected();
  }
}

// Draws the first entry of targets as a box and the controls as dots joined to it. The name
// BARRIER switches all of these wires, target included, to barrier marks.
void DrawPicture::append_single_gate(std::string name, std::vector<size_t>& targets, std::vector<size_t>& controls) {
  if (targets.empty()) return;
  const int32_t target = drawing::wire_key(targets.front());
  std::vector<int32_t> list = sorted_keys({targets.front()}, controls);
  // Taken once before the first append, because appending lengthens the wires and a later query
  // could give the remaining pieces another column.
  const int32_t start = span_start(list.front(), list.back());
  BoxOnQuWire box(name);
  // Offset of the box's centre column, where dots and vertical lines must stand to meet the box. A
  // length of 5 gives 2; an even length of 6 gives 3, the right one of the two central columns.
  const int32_t middle = box.getLen() / 2;
  const bool barrier = name == kBarrier;
  for (size_t k = 0; k < list.size(); ++k) {
    const int32_t q = list[k];
    if (q == target && !barrier) {
      set_connect_direction(q, list, box);
      last_segment(q).append(box, start);
    } else if (!barrier) {
      ControlQuBit control;
      control.set_to_circuit_control();
      set_connect_direction(q, list, control);
      last_segment(q).append(control, start + middle);
    } else {
      BarrierLine mark;
      set_connect_direction(q, list, mark);
      last_segment(q).append(mark, start + middle);
    }
    // The topmost wire has nothing above it to bridge. For each later one, the wires strictly
    // between it and its predecessor are filled: keys 1 and 4 fill wires 2 and 3.
    if (k == 0) continue;
    if (barrier)
      append_barrier_line(list[k - 1] + 1, q, start + middle);
    else
      append_ctrl_line(list[k - 1] + 1, q, start + middle);
  }
}

// Here others must leave out the target, which is added below; otherwise its key would stand twice
// in the list and the box would be appended twice.
void DrawPicture::append_ctrl_gate(std::string name, int32_t target, std::vector<size_t>& others,
                                   std::vector<size_t>& controls) {
  std::vector<int32_t> list = sorted_keys(others, controls);
  list.push_back(target);
  std::sort(list.begin(), list.end());
  const std::vector<int32_t> control_keys = sorted_keys(controls);
  const int32_t start = span_start(list.front(), list.back());
  BoxOnQuWire box(name);
  const int32_t middle = box.getLen() / 2;
  for (size_t k = 0; k < list.size(); ++k) {
    const int32_t q = list[k];
    if (q == target) {
      set_connect_direction(q, list, box);
      last_segment(q).append(box, start);
    } else {
      ControlQuBit control;
      // Only qubits from controls are switched to the circuit-control form; those from others keep
      // the form ControlQuBit is built with.
      if (is_qubit_in_vec(q, control_keys)) control.set_to_circuit_control();
      set_connect_direction(q, list, control);
      last_segment(q).append(control, start + middle);
    }
    if (k > 0) append_ctrl_line(list[k - 1] + 1, q, start + middle);
  }
}

// Uses the first and last entry of qubits as the swapped pair. No box is involved, so marks, dots
// and lines all share the column start without a centre offset.
void DrawPicture::append_swap_gate(std::string name, std::vector<size_t>& qubits, std::vector<size_t>& controls) {
  if (qubits.empty()) return;
  const int32_t a = drawing::wire_key(qubits.front());
  const int32_t b = drawing::wire_key(qubits.back());
  std::vector<int32_t> list = sorted_keys({qubits.front(), qubits.back()}, controls);
  const int32_t start = span_start(list.front(), list.back());
  // The mark depends on the position in the drawing, not on the order of the arguments: for qubits
  // {3, 1}, wire 1 gets SwapFrom and wire 3 gets SwapTo.
  bool upper_met = false;
  for (size_t k = 0; k < list.size(); ++k) {
    const int32_t q = list[k];
    Wire& wire = last_segment(q);
    if ((q == a || q == b) && !upper_met) {
      upper_met = true;
      SwapFrom mark;
      set_connect_direction(q, list, mark);
      wire.append(mark, start);
    } else if (q == a || q == b) {
      SwapTo mark;
      set_connect_direction(q, list, mark);
      wire.append(mark, start);
    } else {
      ControlQuBit control;
      control.set_to_circuit_control();
      set_connect_direction(q, list, control);
      wire.append(control, start);
    }
    if (k > 0) append_ctrl_line(list[k - 1] + 1, q, start);
  }
}

// The pieces of a box over every wire from the lowest to the highest qubit.
// A wire's label is its position in the gate's qubit list, or a blank for a
// wire the box only spans; the name shows once, near the middle.
void DrawPicture::append_multi_wire_box(const std::string& name, std::vector<size_t>& qubits, bool oracle) {
  if (qubits.empty()) return;
  // Left in the gate's order, because label_of reads a label from the position. For qubits {4, 2},
  // wire 2 is labelled 1, wire 4 is labelled 0 and wire 3 stays blank.
  std::vector<int32_t> keys;
  for (size_t q : qubits) keys.push_back(drawing::wire_key(q));
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  std::vector<int32_t> span;
  // Using upper_bound for the end keeps the highest qubit's own wire in the span.
  for (auto it = m_quantum_wires.lower_bound(*low); it != m_quantum_wires.upper_bound(*high); ++it)
    span.push_back(it->first);
  // Has to precede span[n / 2], which has no element to read in an empty span.
  if (span.empty()) last_segment(*low);  // reports the missing wire
  const size_t n = span.size();
  // For three wires this is the second, for four the third, which lies just below the centre. For
  // two it is the last wire, so the bottom branch below takes it first.
  const int32_t middle = span[n / 2];
  const int32_t start = span_start(*low, *high);
  auto label_of = [&keys](int32_t wire) {
    const auto found = std::find(keys.begin(), keys.end(), wire);
    return found == keys.end() ? std::string(" ") : fmt::format("{}", found - keys.begin());
  };
  for (size_t k = 0; k < n; ++k) {
    const int32_t wire = span[k];
    const std::string label = label_of(wire);
    Wire& segment = last_segment(wire);
    if (k == 0) {
      segment.append(BoxMoreTopWire(name, label.c_str()), start);
    } else if (k + 1 == n) {
      // With two wires no middle piece is drawn, so a plain gate takes a different bottom piece
      // from the one used for longer spans and for oracles.
      if (n == 2 && !oracle)
        segment.append(BoxMoreBotWire(name, label.c_str()), start);
      else
        segment.append(BoxMoreOraBotWire(name, label.c_str()), start);
    } else if (wire == middle) {
      // An oracle may act on the middle wire and shows its label there. A gate whose two qubits
      // are the ends of the span only crosses it, hence the blank.
      const char* mark = oracle ? label.c_str() : " ";
      // An odd count has a true centre wire. With an even count the centre falls between two
      // wires, and this piece sits on the lower of them.
      if (n % 2 == 1)
        segment.append(BoxMoreMidWire(name, mark), start);
      else
        segment.append(BoxMoreMidTWire(name, mark), start);
    } else {
      segment.append(BoxMoreMidBWire(name, label.c_str()), start);
    }
  }
}

void DrawPicture::append_double_gate(std::string name, std::vector<size_t>& qubits) {
  append_multi_wire_box(name, qubits, false);
}

void DrawPicture::append_oracle_gate(std::string name, std::vector<size_t>& qubits) {
  append_multi_wire_box(name, qubits, true);
}

void DrawPicture::append_barrier_gate(std::string name, std::vector<size_t>& qubits, std::vector<size_t>& controls) {
  if (qubits.empty()) return;
  std::vector<int32_t> list = sorted_keys(qubits);
  const int32_t start = span_start(list.front(), list.back());
  // This box is only measured, never drawn. Its half length puts the marks in the column
  // append_single_gate uses for a barrier of the same name.
  const int32_t middle = BoxOnQuWire(name).getLen() / 2;
  for (size_t k = 0; k < list.size(); ++k) {
    BarrierLine mark;
    set_connect_direction(list[k], list, mark);
    last_segment(list[k]).append(mark, start + middle);
    if (k > 0) append_barrier_line(list[k - 1] + 1, list[k], start + middle);
  }
}

// Only the wires between the two qubits are visited, not every number.
void DrawPicture::append_ctrl_line(int32_t start, int32_t end, int32_t column) {
  // The range is half open. Neighbouring wires 1 and 2 arrive as start 2 and end 2, and a repeated
  // qubit gives a start above its end; both draw nothing.
  if (start >= end) return;
  for (auto it = m_quantum_wires.lower_bound(start); it != m_quantum_wires.lower_bound(end); ++it)
    it->second.back()->append(ControlLine(), column);
}

void DrawPicture::append_barrier_line(int32_t start, int32_t end, int32_t column) {
  if (start >= end) return;
  for (auto it = m_quantum_wires.lower_bound(start); it != m_quantum_wires.lower_bound(end); ++it)
    it->second.back()->append(BarrierBridgeLine(), column);
}

// The line from a measurement runs down to the classical wire, so the start column must clear the
// measured wire and every quantum wire below it, not just the measured one.
void DrawPicture::appendMeasure(QMeasure& measure) {
  const int32_t qubit = drawing::wire_key(measure.get_qubit());
  Wire& wire = last_segment(qubit);
  const int32_t start = getMaxQuWireLength(m_quantum_wires.find(qubit), m_quantum_wires.end());
  const int32_t end = wire.append(MeasureFrom(), start);
  // The value end - 2 is the next-to-last column of the measure box. The classical arrival and the
  // crossings on the lower wires must all use it to form one straight line.
  m_class_wires.at(0).back()->append(MeasureTo(measure.get_cbit().m_index), end - 2);
  for (auto it = std::next(m_quantum_wires.find(qubit)); it != m_quantum_wires.end(); ++it)
    it->second.back()->append(MeasureLine(), end - 2);
}

// Rewrites name in place: first the short name, then the parameters, then the dagger suffix. With
// precision 2, a daggered CPHASE of 0.5 becomes CR(0.50).dag. An op holding no QGate makes
// std::get throw.
void DrawPicture::append_gate_param(std::string& name, QProgOperation& op) {
  const QGate& gate = std::get<QGate>(op);
  if (name == "CPHASE") name = "CR";
  if (name == "OracularGate") name = "Unitary";
  const int precision = KorvoOptions::cout_options_table().at("precision");
  const std::vector<double> parameters = gate.parameters();
  if (!parameters.empty()) {
    name += "(";
    for (size_t k = 0; k < parameters.size(); ++k) {
      if (k > 0) name += ", ";
      name += fmt::format("{:.{}f}", parameters[k], precision);
    }
    name += ")";
  }
  if (gate.is_dagger()) name += ".dag";
}

bool DrawPicture::is_qubit_in_vec(int32_t qubit, const std::vector<int32_t>& qubits) {
  return std::any_of(qubits.begin(), qubits.end(),
                     [qubit](int32_t q) { return static_cast<int64_t>(q) == static_cast<int64_t>(qubit); });
}

// Sorts both of the caller's vectors, as set_difference needs sorted input. Repeats count one by
// one: {1, 1, 2} without {1} leaves {1, 2}.
std::vector<int32_t> DrawPicture::get_qvec_difference(std::vector<int32_t>& a, std::vector<int32_t>& b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<int32_t> difference;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(difference));
  return difference;
}

}  // namespace Korvo3
