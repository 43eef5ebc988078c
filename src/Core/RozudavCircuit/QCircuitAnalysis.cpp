/*
 * Derives depth, operation counts and layers from a circuit, and renumbers its qubits. Most of the
 * analysis works on the flat list from gate_operations, in which recorded controls and adjoints
 * are already applied, and layers refer to gates by their position in that list. Renumbering
 * applies one lookup table to a copy, level by level, and then replaces the circuit with it.
 */
#include <algorithm>
#include <stdexcept>

#include "CircuitAlgorithms.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/OperationHandler.h"
#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3 {

size_t QCircuit::depth(bool only_two) const { return detail::depth_of(gate_operations(only_two)); }

std::unordered_map<std::string, int32_t> QCircuit::count_ops(bool only_two) const {
  return detail::count_ops_of(gate_operations(only_two));
}

// Lists the target before the control: a gate with control 0 and target 1 gives {1, 0}. A single
// gate of any other shape makes the whole call throw.
std::vector<std::vector<size_t>> QCircuit::get_qubits_of_gates() const {
  std::vector<std::vector<size_t>> result;
  for (const auto& gate : gate_operations(false)) {
    const auto& targets = gate.m_target_qubits;
    const auto& controls = gate.m_control_qubits;
    if (gate.qubits_num() == 1 && targets.size() == 1) {
      result.push_back({targets[0]});
    } else if (gate.qubits_num() == 2 && !targets.empty()) {
      result.push_back({targets[0], controls.empty() ? targets[1] : controls[0]});
    } else {
      throw std::runtime_error("QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
    }
  }
  return result;
}

std::vector<std::vector<size_t>> QCircuit::layers_of_gate() const {
  return Utils::seperate_into_different_layers(get_qubits_of_gates());
}

std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>>
QCircuit::layer_of_gate_with_single_double_gates_seperated() const {
  const auto layers = layers_of_gate();
  // Has to be the same unfiltered list that layers_of_gate was built from, as the layer entries
  // are used as indices into it.
  const auto gates = gate_operations(false);
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> result;
  result.reserve(layers.size());
  for (const auto& layer : layers) {
    std::pair<std::vector<size_t>, std::vector<size_t>> split;
    for (size_t position : layer)
      (gates[position].qubits_num() == 1 ? split.first : split.second).push_back(position);
    result.push_back(std::move(split));
  }
  return result;
}

std::vector<std::vector<QProgOperation>> QCircuit::layers_of_operation(std::map<std::string, int> options) const {
  // Without records the stored nodes are already correct, which saves the copy made by
  // resolved_nodes.
  if (m_control_segments.empty() && m_dagger_segments.empty())
    return OperationHandler::layers_of_operation(m_nodes, std::move(options));
  return OperationHandler::layers_of_operation(resolved_nodes(), std::move(options));
}

// Needs at least one new number for each distinct qubit, the circuit's own controls included;
// extra values are accepted by the size check.
QCircuit& QCircuit::remap(const std::vector<int>& new_qubits) {
  const std::vector<size_t> used = qubits();
  std::vector<size_t> distinct = used;
  std::sort(distinct.begin(), distinct.end());
  // qubits() can name a qubit both as control and in the register, and that must count once.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (!distinct.empty() && new_qubits.size() < distinct.size()) KORVO_THROW("remap qubits size error.");
  detail::check_remap_values(new_qubits, "remap_qubits");
  const auto table = detail::remap_table(distinct, new_qubits);
  // Renumber a copy and keep it only when every lookup succeeded.
  QCircuit renumbered(*this);
  renumbered.apply_qubit_table(table);
  *this = std::move(renumbered);
  return *this;
}

QCircuit& QCircuit::remap(std::initializer_list<int> new_qubits) { return remap(std::vector<int>(new_qubits)); }

// The same table serves each nesting level, and each circuit is visited once, so numbers that swap
// places are not translated twice. A lookup that fails midway leaves a partly renumbered circuit,
// hence the copy in remap.
void QCircuit::apply_qubit_table(const std::vector<size_t>& table) {
  std::vector<QCircuit*> pending{this};
  while (!pending.empty()) {
    QCircuit* circuit = pending.back();
    pending.pop_back();
    circuit->apply_qubit_table_here(table);
    for (QCircuitNode& node : circuit->m_nodes)
      if (auto* nested = std::get_if<QCircuit>(&node)) pending.push_back(nested);
  }
}

void QCircuit::apply_qubit_table_here(const std::vector<size_t>& table) {
  for (QCircuitNode& node : m_nodes)
    if (auto* gate = std::get_if<QGate>(&node)) detail::remap_gate(*gate, table);
  for (auto& segment : m_control_segments) segment.second = detail::remapped(segment.second, table);
  // The cache is rebuilt from the renumbered qubits, so former numbers do not linger.
  const auto listed = detail::register_qubits(m_declared, m_register.m_qubits);
  // Declared qubits need not be 0 to n - 1 after renumbering, so they become listed ones. Two
  // declared qubits mapped to 7 and 3 give the list {7, 3}, size 8 and nothing declared.
  m_declared = 0;
  m_register.m_qubits = detail::remapped(std::vector<uint64_t>(listed.begin(), listed.end()), table);
  // Restarted from 0 because refilling the cache can only raise the size.
  m_register.m_size = 0;
  for (uint64_t q : m_register.m_qubits) m_register.m_size = std::max<uint64_t>(m_register.m_size, q + 1);
  m_register.m_cache_valid = false;
  m_register.m_cached_node_count = 0;
}

}  // namespace Korvo3
