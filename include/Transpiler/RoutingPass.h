#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/CouplingGraph.h"
#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

class DAGQCircuit;

// A SWAP of two physical qubits considered by one choice, with its score.
struct ScoredSWAP {
  int first;
  int second;
  double score;
};

// A ready two-qubit gate: its index and its two logical qubits, `a` being the
// one whose queue made it ready.
struct FrontEntry {
  int gate;
  int a;
  int b;
};

// Per logical qubit, the two-qubit gates on it in circuit order, each as
// (gate index, other qubit).
using GateQueues = std::vector<std::vector<std::pair<int, int>>>;
// Per gate: two qubits for a two-qubit gate, one for a one-qubit gate, none
// for a gate the search ignores.
using GateQubits = std::vector<std::vector<uint64_t>>;
// (first qubit, second qubit, gate index) per two-qubit gate.
using TwoQubitGateList = std::vector<std::vector<uint64_t>>;

// What one routing run emits, in order, without the gates themselves: a gate
// of the run's list (`gate`) on the physical qubits it was placed on (its
// targets, then its controls), or a SWAP (`gate` kSwap) of two physical
// qubits. A few bytes a gate where a graph holds several hundred, so that
// trials running side by side hold little, and only the kept one's is built.
struct RoutedGate {
  static constexpr uint64_t kSwap = ~uint64_t{0};
  uint64_t gate;
  std::array<uint64_t, 2> qubits;
};
using RoutedRecord = std::vector<RoutedGate>;

// Largest logical qubit index routing accepts: the search keeps tables indexed
// by logical qubit, so an index like 10^9 must not size them.
inline constexpr uint64_t kMaxRoutedLogicalQubit = 65535;

// Places a circuit of one- and two-qubit gates on a coupling graph, adding
// SWAPs until every two-qubit gate acts on neighbouring physical qubits.
// With an empty coupling graph the pass leaves the graph alone.
class RoutingPass : public TranspilationPass {
 public:
  RoutingPass(const std::string& name, int option);

  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  // Always throws std::runtime_error: only the graph form routes.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

  GateQueues get_q2_gates_layers_list(TwoQubitGateList& two_qubit_gates) const;

  // One routing run from `layout` (logical -> physical), which it completes
  // with the free qubits and, on a normal end, rewrites to the final mapping.
  // `generator` drives every random choice. In layout-only mode the result is
  // empty and only the layout counts, and `gates` may be empty: the qubits
  // are read from `gate_qubits`, one entry per gate. Throws std::runtime_error when a gate's
  // qubits cannot be brought together (no SWAP candidate or no path).
  // With `mirror` (decay method only), a SWAP follows an executed gate on its
  // own pair when that brings both qubits closer to their next partners: the
  // two make one run, which resynthesis makes in one CNOT more than the gate
  // alone where a SWAP elsewhere costs three.
  DAGQCircuit sabre_mapping(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                            const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                            const GateQueues& queues, const std::set<uint64_t>& single_gates, DAG& coupling,
                            std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                            const std::string& method, bool layout_only, std::mt19937& generator,
                            bool mirror = false) const;
  // The same run (never layout-only), recording what it emits.
  RoutedRecord sabre_record(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                            const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                            const GateQueues& queues, const std::set<uint64_t>& single_gates, DAG& coupling,
                            std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                            const std::string& method, std::mt19937& generator, bool mirror = false) const;

  void get_gate_swap_candidate_list(const std::vector<int>& partner, const std::vector<std::vector<int>>& adjacency,
                                    std::vector<ScoredSWAP>& candidates) const;
  double basic_cost_function(int a, int b, const std::vector<std::vector<int>>& distance,
                             const std::vector<int>& partner, const std::vector<double>& decay) const;
  double lookahead_cost_function(int a, int b, int front_count, int extended_count, int front_sum,
                                 int extended_sum, const std::vector<std::vector<int>>& distance,
                                 const std::vector<int>& partner,
                                 const std::vector<std::vector<int>>& extended_set) const;
  double decay_cost_function(int a, int b, int front_count, int extended_count, int front_sum, int extended_sum,
                             const std::vector<std::vector<int>>& distance, const std::vector<int>& partner,
                             const std::vector<std::vector<int>>& extended_set,
                             const std::vector<double>& decay) const;
  void reset_qubit_decay(std::vector<double>& decay) const;
  // `heads[q]` is how much of queue q the run has consumed; only `qubit_count`
  // logical qubits are scanned. Returns (extended distance sum, entry count).
  std::pair<int, int> get_extended_set(const GateQueues& queues, const std::vector<size_t>& heads,
                                       const std::vector<int>& table, const std::vector<int>& partner,
                                       const std::vector<std::vector<int>>& distance,
                                       std::vector<std::vector<int>>& extended_set, size_t qubit_count) const;

};

// A recorded run's gates as a graph would hold them: `gates` is the list the
// run was given, and the gates named are moved out of it (a run names each
// gate once).
void append_routed(DAGQCircuit& graph, const RoutedRecord& record, std::vector<QGate>& gates);

// For each two-qubit gate, the one-qubit gates since the previous two-qubit
// gate on either of its qubits (first qubit's first), in circuit order.
std::vector<std::vector<uint64_t>> get_precessor_single_gates_map(const GateQubits& gate_qubits);

// The gate with each qubit q below the table's length replaced by table[q].
QGate remap_qgate(const QGate& gate, const std::vector<int>& table);

// A shortest path from source to target over the pairs whose entry is 1,
// both ends included; empty when the target cannot be reached. Among equal
// paths each node's predecessor is the smallest-numbered one.
std::vector<int> dijkstra(const std::vector<std::vector<int>>& matrix, int source, int target);

QGate swap_gate(uint64_t first, uint64_t second);

}  // namespace Korvo3
