/*
 * Helpers for routing gates onto a coupling graph. Two of them index a gate list by position: one
 * gives each qubit its two-qubit gates in order, the other ties one-qubit gates to the two-qubit
 * gate they precede. The rest relabel a gate's qubits through a table, find a shortest path in an
 * adjacency matrix and build a SWAP. They share no state.
 */
#include <functional>
#include <queue>
#include <unordered_map>

#include "Transpiler/RoutingPass.h"

namespace Korvo3 {

// Each entry is {qubit, qubit, gate index} and goes into both qubits' queues with the partner: {0,
// 2, 5} puts (5, 2) in queue 0 and (5, 0) in queue 2, leaving queue 1 empty.
GateQueues RoutingPass::get_q2_gates_layers_list(TwoQubitGateList& two_qubit_gates) const {
  GateQueues queues;
  for (const auto& entry : two_qubit_gates) {
    const uint64_t q0 = entry.at(0), q1 = entry.at(1), gate = entry.at(2);
    if (q0 >= queues.size()) queues.resize(q0 + 1);
    if (q1 >= queues.size()) queues.resize(q1 + 1);
    queues[q0].emplace_back(static_cast<int>(gate), static_cast<int>(q1));
    queues[q1].emplace_back(static_cast<int>(gate), static_cast<int>(q0));
  }
  return queues;
}

// One-qubit gates wait per qubit until a two-qubit gate on it takes them; those after a qubit's
// last two-qubit gate end up in no list.
std::vector<std::vector<uint64_t>> get_precessor_single_gates_map(const GateQubits& gate_qubits) {
  std::unordered_map<uint64_t, std::vector<uint64_t>> pending;
  std::vector<std::vector<uint64_t>> predecessors(gate_qubits.size());
  for (uint64_t gate = 0; gate < gate_qubits.size(); ++gate) {
    const auto& qubits = gate_qubits[gate];
    if (qubits.size() == 2) {
      for (uint64_t qubit : qubits) {
        auto found = pending.find(qubit);
        if (found == pending.end()) continue;
        predecessors[gate].insert(predecessors[gate].end(), found->second.begin(), found->second.end());
        // Dropped once taken, so that a later gate on this qubit does not list them again.
        pending.erase(found);
      }
    } else if (qubits.size() == 1) {
      pending[qubits[0]].push_back(gate);
    }
  }
  return predecessors;
}

// Works on a copy; a qubit past the table's end keeps its label.
QGate remap_qgate(const QGate& gate, const std::vector<int>& table) {
  QGate mapped = gate;
  auto relabel = [&](std::vector<uint64_t>& qubits) {
    for (uint64_t& qubit : qubits)
      if (qubit < table.size()) qubit = static_cast<uint64_t>(table[qubit]);
  };
  relabel(mapped.m_target_qubits);
  relabel(mapped.m_control_qubits);
  return mapped;
}

// Only entries equal to 1 are edges, each of length one. The path includes both ends, {source}
// when they coincide, and is empty for an index out of range or an unreachable target.
std::vector<int> dijkstra(const std::vector<std::vector<int>>& matrix, int source, int target) {
  const int n = static_cast<int>(matrix.size());
  if (source < 0 || source >= n || target < 0 || target >= n) return {};
  std::vector<int> dist(n, kUnreachable), prev(n, -1);
  using Item = std::pair<int, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  dist[source] = 0;
  queue.emplace(0, source);
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    // A shorter way to u was found after this item was queued.
    if (dist[u] < d) continue;
    const auto& row = matrix[u];
    for (int i = 0; i < n && i < static_cast<int>(row.size()); ++i) {
      if (row[i] != 1 || dist[u] + 1 >= dist[i]) continue;
      dist[i] = dist[u] + 1;
      prev[i] = u;
      queue.emplace(dist[i], i);
    }
  }
  if (dist[target] == kUnreachable) return {};
  std::vector<int> path;
  // Walks back from the target, so the nodes are reversed on return: 2, 1, 0 becomes 0, 1, 2.
  for (int node = target; node != -1; node = prev[node]) path.push_back(node);
  return {path.rbegin(), path.rend()};
}

QGate swap_gate(uint64_t first, uint64_t second) {
  return QGateImplementation::getInstance().implement(SWAP, {first, second}, {}, {});
}

}  // namespace Korvo3
