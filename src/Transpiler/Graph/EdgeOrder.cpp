/*
 * Settles which gates the graph can be built from and in what order a gate's qubits are taken.
 * graph_builds() answers with a bool under the same shape and range conditions for which
 * edge_order() throws, so the two must change together.
 */
#include "Transpiler/internal/Graph/EdgeOrder.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {
namespace {

// A two-qubit gate needs at least one target because edge_order() reads targets[0].
bool has_shape(const QGate& gate) {
  const size_t count = gate.qubits_num();
  return is_ordering_only_kind(gate.gate_type()) || count == 1 || (count == 2 && !gate.m_target_qubits.empty());
}

}  // namespace

bool graph_builds(const QGate& gate) {
  const auto in_range = [](uint64_t qubit) { return qubit < kGraphLimit; };
  return has_shape(gate) && std::all_of(gate.m_target_qubits.begin(), gate.m_target_qubits.end(), in_range) &&
         std::all_of(gate.m_control_qubits.begin(), gate.m_control_qubits.end(), in_range);
}

void edge_order(const QGate& gate, std::vector<size_t>& order) {
  const auto& targets = gate.m_target_qubits;
  const auto& controls = gate.m_control_qubits;
  order.clear();
  if (is_ordering_only_kind(gate.gate_type()) || gate.qubits_num() == 1) {
    order.insert(order.end(), controls.begin(), controls.end());
    order.insert(order.end(), targets.begin(), targets.end());
  } else if (gate.qubits_num() == 2 && !targets.empty()) {
    // The target comes first here, unlike the controls-first branch above: a CNOT with control 0
    // and target 1 gives 1, 0.
    order.push_back(targets[0]);
    order.push_back(controls.empty() ? targets[1] : controls[0]);
  } else {
    throw std::runtime_error("DAGQCircuit::build:  Only supports single and double gate");
  }
  for (size_t qubit : order)
    if (qubit >= kGraphLimit) throw std::out_of_range(fmt::format("DAGQCircuit::build: qubit {} beyond 2^31", qubit));
}

}  // namespace Korvo3::internal
