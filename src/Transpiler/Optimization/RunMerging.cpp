/*
 * Shrinks runs of same-kind gates in a circuit graph and replaces ORACLE gates by two-qubit
 * decompositions. The rotation merges and the H removal share one path: runs are split into groups
 * on one qubit list, redundant nodes are marked, and all of them are removed together at the end,
 * so node numbers stay valid while groups are still being read. The oracle path instead builds a
 * complete new gate list and refills the graph from it.
 */
#include <algorithm>
#include <functional>
#include <set>

#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"

namespace Korvo3 {
namespace {

using Group = std::vector<int>;

// Consecutive nodes of each run on the same qubit list; a controlled gate is
// a group of its own, since its operation differs from the bare one.
std::vector<Group> groups_of_runs(const DAGQCircuit& graph, GateType kind) {
  std::vector<Group> groups;
  const auto gate_at = [&graph](int v) -> const QGate& { return graph.node_at(static_cast<uint64_t>(v))->gate; };
  for (const auto& run : graph.collect_runs(std::set<GateType>{kind})) {
    Group current;
    for (int v : run) {
      const QGate& gate = gate_at(v);
      // Qubit lists must match in order as well as content. A run of RZ, RZ, controlled RZ, RZ on
      // one target gives groups of 2, 1 and 1.
      if (!current.empty() && gate.control_qubits().empty() && gate_at(current.back()).control_qubits().empty() &&
          gate_at(current.back()).qubits() == gate.qubits()) {
        current.push_back(v);
        continue;
      }
      if (!current.empty()) groups.push_back(std::move(current));
      current = {v};
    }
    if (!current.empty()) groups.push_back(std::move(current));
  }
  return groups;
}

void remove_highest_first(DAGQCircuit& graph, const std::set<int, std::greater<int>>& marked) {
  graph.remove_vertices(std::vector<uint64_t>(marked.begin(), marked.end()));
}

// A daggered rotation turns by the negated angle, so with the sign folded in, angles can simply be
// added. A gate without parameters makes `at` throw.
double signed_angle(const QGate& gate) { return gate.is_dagger() ? -gate.m_parameters.at(0) : gate.m_parameters.at(0); }

void merge_rotations(DAGQCircuit& graph, GateType kind) {
  std::set<int, std::greater<int>> marked;
  for (const auto& group : groups_of_runs(graph, kind)) {
    if (group.size() < 2) continue;
    QGate& first = graph.node_at(static_cast<uint64_t>(group[0]))->gate;
    double angle = signed_angle(first);
    for (size_t i = 1; i < group.size(); ++i) {
      angle += signed_angle(graph.node_at(static_cast<uint64_t>(group[i]))->gate);
      marked.insert(group[i]);
    }
    // RZ(0.5) followed by a daggered RZ(0.2) leaves RZ(0.3) in the first node. A sum of zero still
    // keeps its gate.
    first.m_parameters = {angle};
    // The signs are already in the sum; a dagger left here would negate it again.
    first.set_dagger(false);
  }
  remove_highest_first(graph, marked);
  graph.m_circuit_stale = true;
}

}  // namespace

void OptimizationPass::merge_rz(DAGQCircuit& graph) const { merge_rotations(graph, RZ); }
void OptimizationPass::merge_ry(DAGQCircuit& graph) const { merge_rotations(graph, RY); }
void OptimizationPass::merge_rx(DAGQCircuit& graph) const { merge_rotations(graph, RX); }

void OptimizationPass::remove_h(DAGQCircuit& graph) const {
  std::set<int, std::greater<int>> marked;
  // Starting at size % 2 marks all of an even group and spares the first gate of an odd one: of 3
  // gates, indices 1 and 2 go. A controlled H, alone in its group, stays.
  for (const auto& group : groups_of_runs(graph, H))
    for (size_t i = group.size() % 2; i < group.size(); ++i) marked.insert(group[i]);
  remove_highest_first(graph, marked);
}

void OptimizationPass::decompose_oracle(DAGQCircuit& graph) const {
  std::vector<QGate> gates = graph.gate_list();
  if (gates.empty()) return;
  admit_oracles(gates);
  const TwoQubitBasisDecomposer& decomposer = TwoQubitBasisDecomposer::getInstance();
  // Everything is decomposed before the graph is emptied, so a failure leaves it whole.
  std::vector<QGate> result;
  result.reserve(gates.size());
  for (const QGate& gate : gates) {
    if (gate.gate_type() != ORACLE) {
      result.push_back(gate);
      continue;
    }
    // The full operator (controls and adjoint included) on the ascending qubits.
    std::vector<size_t> qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    for (const auto& part : decomposer.decompose(gate.matrix(true), qubits).gate_operations(false))
      result.push_back(part);
  }
  graph.clear();
  graph.m_node_index.reserve(gates.size() * 10);
  for (auto& gate : result) graph.append(std::move(gate));
}

}  // namespace Korvo3
