#include "Core/RozudavMachine/QProgProcessor.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "Core/Cancellation.h"
#include "Core/Noise/internal/ReadOut.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"

namespace Korvo3 {
namespace {

constexpr const char* kWalker = "QProgProcessor";

bool contains(const std::vector<uint64_t>& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void QProgProcessor::process_gate(const QGate&) { KORVO_THROW("must be implemented by subclass."); }

void QProgProcessor::process_karus(const Karus&) { KORVO_THROW("must be implemented by subclass."); }

void QProgProcessor::process_measure(const QMeasure&) { KORVO_THROW("must be implemented by subclass."); }

void QProgProcessor::process_program(const QProg& program) {
  internal::refuse_classical_control(program, kWalker);
  process_operations(program.operations(), false);
}

void QProgProcessor::process_circuit(const QCircuit& circuit) {
  // The flattened gates carry the circuit's dagger and control records, so
  // the walk needs no bookkeeping of its own and costs one pass however
  // deeply the circuit nests; a dagger set around the walk by the caller
  // still reverses the order, as an adjoint must.
  // Between two gates the engine's state is whole: a cancelled call may end there.
  const std::vector<QGate> gates = circuit.gate_operations(false);
  if (m_traversal_info.dagger) {
    for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
      cancellation::checkpoint();
      process_gate(*it);
    }
  } else {
    for (const QGate& gate : gates) {
      cancellation::checkpoint();
      process_gate(gate);
    }
  }
}

void QProgProcessor::dispatch(const QProgNode& node) {
  // std::visit raises std::bad_variant_access on a node that holds nothing.
  std::visit(
      [this](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, QGate>) process_gate(item);
        else if constexpr (std::is_same_v<T, QCircuit>) process_circuit(item);
        else if constexpr (std::is_same_v<T, Karus>) process_karus(item);
        else if constexpr (std::is_same_v<T, QMeasure>) process_measure(item);
        // Every program nested in it expanded at once: the same nodes in the
        // same order as expanding them level by level, without a call per level.
        else process_operations(item.flatten_operations(), false);
      },
      node);
}

void QProgProcessor::dispatch(const QCircuitNode& node) {
  if (const auto* gate = std::get_if<QGate>(&node))
    process_gate(*gate);
  else
    process_circuit(std::get<QCircuit>(node));
}

template <typename Node>
void QProgProcessor::process_operations(const std::vector<Node>& nodes, bool reverse) {
  if constexpr (std::is_same_v<Node, QProgNode>) internal::refuse_classical_control(nodes, kWalker);
  if (reverse) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      cancellation::checkpoint();
      dispatch(*it);
    }
  } else {
    for (const Node& node : nodes) {
      cancellation::checkpoint();
      dispatch(node);
    }
  }
}

void QProgProcessor::pre_dispatch(const QProgNode& node) {
  std::visit(
      [this](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, QGate>) pre_process_gate(item);
        else if constexpr (std::is_same_v<T, QCircuit>) pre_process_circuit(item);
        else if constexpr (std::is_same_v<T, Karus>) pre_process_karus(item);
        else if constexpr (std::is_same_v<T, QMeasure>) pre_process_measure(item);
        else pre_process_operations(item.flatten_operations());
      },
      node);
}

void QProgProcessor::pre_dispatch(const QCircuitNode& node) {
  if (const auto* gate = std::get_if<QGate>(&node))
    pre_process_gate(*gate);
  else
    pre_process_circuit(std::get<QCircuit>(node));
}

template <typename Node>
void QProgProcessor::pre_process_operations(const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (!m_traversal_info.optimize_measure) return;
    pre_dispatch(node);
  }
}

void QProgProcessor::pre_process_gate(const QGate& gate) {
  const auto& measured = m_traversal_info.measure_qubits;
  if (measured.empty()) return;
  bool touches = false;
  for (size_t q : gate.qubits()) touches = touches || contains(measured, q);
  for (uint64_t q : m_traversal_info.controls) touches = touches || contains(measured, q);
  // A gate that is not unitary weighs the branches a measurement left
  // unevenly, and a shot reads its own branch normalised: the final state
  // no longer holds each shot's distribution, wherever the gate acts.
  if (touches || internal::is_non_unitary_gate(gate)) m_traversal_info.optimize_measure = false;
}

void QProgProcessor::pre_process_circuit(const QCircuit& circuit) {
  // Order inside a circuit does not matter here: a circuit holds no
  // measurement, so any of its gates on a measured qubit ends the pass.
  for (const QGate& gate : circuit.gate_operations(false)) {
    if (!m_traversal_info.optimize_measure) return;
    pre_process_gate(gate);
  }
}

void QProgProcessor::pre_process_measure(const QMeasure& measure) {
  const uint64_t qubit = measure.get_qubit();
  const uint64_t cbit = measure.get_cbit().m_index;
  auto& cbits = m_traversal_info.measure_cbits;
  const auto found = std::find(cbits.begin(), cbits.end(), cbit);
  std::array<double, 2> zero{};
  if (!internal::read_zero_probabilities(measure.get_read_out_probs(), zero)) {
    m_traversal_info.optimize_measure = false;
    return;
  }
  if (found != cbits.end()) {
    const size_t record = static_cast<size_t>(found - cbits.begin());
    m_traversal_info.measure_qubits[record] = qubit;
    m_traversal_info.measure_read_zero[record] = zero;
    return;
  }
  m_traversal_info.measure_qubits.push_back(qubit);
  cbits.push_back(cbit);
  m_traversal_info.measure_read_zero.push_back(zero);
}

void QProgProcessor::pre_process_karus(const Karus&) { m_traversal_info.optimize_measure = false; }

void QProgProcessor::reset_traversal_for_run() {
  m_traversal_info.dagger = false;
  m_traversal_info.controls.clear();
  m_traversal_info.optimize_measure = true;
  m_traversal_info.measure_qubits.clear();
  m_traversal_info.measure_cbits.clear();
  m_traversal_info.measure_read_zero.clear();
}

template void QProgProcessor::process_operations(const std::vector<QProgNode>&, bool);
template void QProgProcessor::process_operations(const std::vector<QCircuitNode>&, bool);
template void QProgProcessor::pre_process_operations(const std::vector<QProgNode>&);
template void QProgProcessor::pre_process_operations(const std::vector<QCircuitNode>&);

}  // namespace Korvo3
