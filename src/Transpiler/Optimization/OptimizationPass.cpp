#include "Transpiler/OptimizationPass.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/internal/Optimization/CnotCancellation.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Utils/MatrixDistance.h"

namespace Korvo3 {
namespace {

using internal::qubit_at;

// The merged gates in order: gates of the input by address (Gate is const
// where the input is), and a null entry for each U4 gate of a merged run, the
// next one of `made`. Taken only once the whole input has merged, so a
// failure leaves the input whole.
template <class Gate>
struct Merged {
  std::vector<Gate*> order;
  std::vector<QGate> made;

  // Moves the gates out, copying those of a const input.
  std::vector<QGate> take() {
    std::vector<QGate> gates;
    gates.reserve(order.size());
    size_t next = 0;
    for (Gate* gate : order) {
      if (gate)
        gates.push_back(std::move(*gate));
      else
        gates.push_back(std::move(made[next++]));
    }
    return gates;
  }
};

// Appends the accumulated run of qubit q, if any, and resets it. A run left
// out as the identity up to a phase adds that phase to `dropped_phase`.
template <class Gate>
void flush(Merged<Gate>& out, std::vector<Eigen::Matrix2cd>& runs, std::vector<uint8_t>& pending, size_t q,
           bool drop_identity, double& dropped_phase) {
  if (!pending[q]) return;
  const Eigen::Matrix2cd& product = runs[q];
  const bool kept = !drop_identity || !Utils::is_identity_up_to_phase(product, Utils::kIdentityTolerance);
  if (kept) {
    out.made.push_back(make_u4_gate(q, runs[q]));
    out.order.push_back(nullptr);
  } else {
    dropped_phase += std::arg(product.trace());
  }
  runs[q].setIdentity();
  pending[q] = 0;
}

uint64_t highest_qubit(const QGate& gate, uint64_t highest) {
  for (size_t k = 0; k < gate.qubits_num(); ++k) highest = std::max<uint64_t>(highest, qubit_at(gate, k));
  return highest;
}

// `gates` holds QGate or DAGNode entries; `gate_of` reads the gate of one.
template <class Gate, class Gates, class GateOf>
Merged<Gate> merge_runs(Gates& gates, GateOf gate_of, uint64_t max_qubit, bool drop_identity,
                        double& dropped_phase) {
  std::vector<Eigen::Matrix2cd> runs(max_qubit + 1, Eigen::Matrix2cd::Identity());
  std::vector<uint8_t> pending(max_qubit + 1, 0);
  Merged<Gate> out;
  out.order.reserve(gates.size());
  const auto checked = [max_qubit](size_t q) {
    if (q > max_qubit)
      throw std::out_of_range(fmt::format("merge_q1_gate: qubit {} above the highest qubit {}", q, max_qubit));
    return q;
  };
  for (auto& entry : gates) {
    Gate& gate = gate_of(entry);
    const size_t count = gate.qubits_num();
    // Measurements, barriers, ECHO and IDLE end the run like a wider gate,
    // and so does a gate without a unitary operator: no U4 stands for it.
    if (count == 1 && !is_ordering_only_kind(gate.gate_type()) && !internal::is_non_unitary_gate(gate)) {
      const size_t q = checked(qubit_at(gate, 0));
      runs[q] = internal::one_qubit_gate_matrix(gate) * runs[q];
      pending[q] = 1;
      continue;
    }
    for (size_t k = 0; k < count; ++k)
      flush(out, runs, pending, checked(qubit_at(gate, k)), drop_identity, dropped_phase);
    out.order.push_back(&gate);
  }
  for (size_t q = 0; q <= max_qubit; ++q) flush(out, runs, pending, q, drop_identity, dropped_phase);
  return out;
}

}  // namespace

OptimizationPass::OptimizationPass(const std::string& name, int option)
    : TranspilationPass(name, option), m_is_pre(name == "pre") {}

void OptimizationPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
  admit_oracles(graph);
  const bool routed = !param.chip_topology.m_nodes.empty();
  switch (param.optimization_level) {
    case 0: return;
    case 1:
      remove_cx(graph);
      if (!m_is_pre && routed) internal::cancel_commuting_cnots(graph);
      if (!m_is_pre && routed) internal::resynthesise_cheaper_blocks(graph);
      merge_q1_gate(graph);
      return;
    case 2:
      // On a coupling graph level 2 is level 1 with more routing trials:
      // blocks collapsed before routing would be resynthesised after it at
      // best as well, and at times with a CNOT more.
      if (m_is_pre && routed) {
        remove_cx(graph);
        merge_q1_gate(graph);
        return;
      }
      if (!m_is_pre) {
        if (graph.m_layout_found && graph.m_mapping.empty()) return;
        // A routed circuit goes through level 1's steps: its blocks are
        // collapsed only where that saves CNOTs, as a block the synthesis
        // cannot beat keeps its gates.
        if (routed) {
          remove_cx(graph);
          internal::cancel_commuting_cnots(graph);
          internal::resynthesise_cheaper_blocks(graph);
          merge_q1_gate(graph);
          return;
        }
        graph.build();
      }
      while (unitary_synthesis(graph)) {
      }
      return;
    default: throw std::runtime_error("optimization_level only supports 0,1,2");
  }
}

DAGQCircuit OptimizationPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(
      "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an "
      "unimplemented function");
}

void OptimizationPass::remove_cx(DAGQCircuit& graph) const {
  std::set<int, std::greater<int>> marked;
  for (const auto& run : graph.collect_runs(std::set<GateType>{CNOT})) {
    size_t begin = 0;
    while (begin < run.size()) {
      const auto qubits = graph.node_at(run[begin])->gate.qubits();
      size_t end = begin + 1;
      while (end < run.size() && graph.node_at(run[end])->gate.qubits() == qubits) ++end;
      // An even group cancels completely; an odd one keeps its first gate.
      const size_t first_removed = (end - begin) % 2 == 0 ? begin : begin + 1;
      for (size_t i = first_removed; i < end; ++i) marked.insert(run[i]);
      begin = end;
    }
  }
  graph.remove_vertices(std::vector<uint64_t>(marked.begin(), marked.end()));
}

void OptimizationPass::merge_q1_gate(DAGQCircuit& graph) const {
  if (graph.m_node_list.empty()) return;
  uint64_t max_qubit = 0;
  for (const DAGNode& node : graph.m_node_list) max_qubit = highest_qubit(node.gate, max_qubit);
  // Merged from the nodes in place and before the graph is refilled: a long
  // circuit is held twice at most, and a failure leaves the graph whole.
  double dropped_phase = 0.0;
  std::vector<QGate> merged =
      merge_runs<QGate>(graph.m_node_list, [](DAGNode& node) -> QGate& { return node.gate; }, max_qubit, true,
                        dropped_phase)
          .take();
  graph.refill(merged);
  graph.m_global_phase += dropped_phase;
}

std::vector<QGate> OptimizationPass::merge_q1_gate(const std::vector<QGate>& gates, uint64_t max_qubit) const {
  double unused = 0.0;  // nothing is left out without dropping identities
  return merge_runs<const QGate>(gates, [](const QGate& gate) -> const QGate& { return gate; }, max_qubit, false,
                                 unused)
      .take();
}

}  // namespace Korvo3
