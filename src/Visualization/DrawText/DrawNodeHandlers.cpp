/*
 * Holds two visitors over the operations of a circuit: one turns each operation into drawing calls
 * on the picture, the other collects the qubits it touches. The drawing one picks a shape by gate
 * name, number of targets and gate type, and shows a nested circuit or program as one named box.
 * The collecting one appends to a list that the caller uses to set up wires, which has to happen
 * before drawing starts.
 */
#include "Visualization/DrawText/DrawNodeHandlers.h"

#include <algorithm>
#include <iostream>
#include <variant>

#include "Visualization/DrawText/DrawPicture.h"
#include "WireKey.h"

namespace Korvo3 {
namespace {

// A node drawn as one box over its sorted qubits, chosen by their count.
void draw_as_box(DrawPicture& picture, const std::string& name, std::vector<size_t> qubits,
                 std::vector<size_t> controls) {
  // The lists are passed by value, so sorting them does not touch the circuit or program they came
  // from.
  std::sort(qubits.begin(), qubits.end());
  std::sort(controls.begin(), controls.end());
  if (qubits.size() == 1)
    picture.append_single_gate(name, qubits, controls);
  else if (qubits.size() == 2)
    picture.append_double_gate(name, qubits);
  else
    picture.append_oracle_gate(name, qubits);
}

}  // namespace

void DrawByLayer::handle_gate_node(QProgOperation& op) {
  const QGate& gate = std::get<QGate>(op);
  std::string name = gate.name();
  std::vector<size_t> targets = gate.target_qubits();
  std::vector<size_t> controls = gate.control_qubits();
  const GateType type = gate.gate_type();
  // Has to come before the drawing calls, which take the name as it stands after this step.
  if (m_picture->param_show()) m_picture->append_gate_param(name, op);
  // Tested before the targets are counted, or a barrier on one or two qubits would be drawn as an
  // ordinary gate.
  if (name == "BARRIER") {
    m_picture->append_barrier_gate(name, targets, controls);
    return;
  }
  if (targets.size() == 1) {
    m_picture->append_single_gate(name, targets, controls);
  } else if (targets.size() == 2) {
    // Both type tests are ranges over the order of the GateType values, so a type added or moved
    // between the bounds changes how it is drawn.
    if (type >= CNOT && type <= CP) {
      // For targets {2, 5} the wire key comes from 5 and the list holds 2. The gate's additional
      // controls are passed separately.
      std::vector<size_t> first{targets[0]};
      m_picture->append_ctrl_gate(name, drawing::wire_key(targets[1]), first, controls);
    } else if (type >= ISWAP && type <= SWAP) {
      m_picture->append_swap_gate(name, targets, controls);
    } else {
      // Two-target kinds without a glyph of their own get a plain box.
      m_picture->append_double_gate(name, targets);
    }
  } else {
    // ORACLE, and any other kind on more targets, as a box over the span;
    // a gate without targets has nothing to stand on and is left out.
    m_picture->append_oracle_gate(name, targets);
  }
}

void DrawByLayer::handle_circuit_node(QProgOperation& op) {
  const QCircuit& circuit = std::get<QCircuit>(op);
  draw_as_box(*m_picture, circuit.m_name, circuit.qubits(), circuit.control_qubits());
}

// The control list is empty because nothing is read from a program here but its name and qubits.
void DrawByLayer::handle_prog_node(QProgOperation& op) {
  const QProg& program = std::get<QProg>(op);
  draw_as_box(*m_picture, program.m_name, program.qubits(), {});
}

void DrawByLayer::handle_measure_node(QProgOperation& op) { m_picture->appendMeasure(std::get<QMeasure>(op)); }

// Targets and controls are appended without a test for repeats; DrawPicture::init skips a qubit
// that already has a wire.
void GetUsedQubits::handle_gate_node(QProgOperation& op) {
  const QGate& gate = std::get<QGate>(op);
  for (size_t q : gate.qubits()) m_qubits.push_back(q);
  for (size_t q : gate.control_qubits()) m_qubits.push_back(q);
}

void GetUsedQubits::handle_circuit_node(QProgOperation& op) {
  const QCircuit& circuit = std::get<QCircuit>(op);
  for (size_t q : circuit.qubits()) m_qubits.push_back(q);
  for (size_t q : circuit.control_qubits()) m_qubits.push_back(q);
}

void GetUsedQubits::handle_measure_node(QProgOperation& op) {
  m_qubits.push_back(std::get<QMeasure>(op).get_qubit());
}

void GetUsedQubits::handle_prog_node(QProgOperation& op) {
  const QProg& program = std::get<QProg>(op);
  std::cout << "handle_prog_node" << std::endl;
  for (size_t q : program.qubits()) m_qubits.push_back(q);
}

}  // namespace Korvo3
