#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// Rewrites programs and circuits into fewer, wider gates with the same effect:
// runs of gates on the same one or two qubits are merged first (programs of
// fewer than 18 qubits), then neighbouring gates are grouped by a cost model
// into matrix gates of up to five qubits. A one-qubit group becomes a U4 gate,
// a wider one an ORACLE gate listing its qubits ascending (the smallest is bit
// 0 of its matrix index). Nodes that are not plain gates (measurements, noise
// nodes, BARRIER, ECHO and IDLE gates, dynamic nested programs) keep their
// place and split the work: no gate is moved across them.
class OCircuitFusion {
 public:
  OCircuitFusion() { m_cost_overrides.fill(-1.0); }

  // Cost of one gate left alone; also the base of the cost of wide blocks.
  double m_cost_factor = 1.8;
  // Entry n-1 replaces the built-in cost of an n-qubit block when above 0.
  std::array<double, 64> m_cost_overrides{};

  // Both leave their argument unchanged when they throw.
  void fusion(QProg& program);
  void fusion(QCircuit& circuit);

  // Scan test of the merging pass: true when the gate reaches outside
  // `qubits` (then its qubits are struck from the set) or has controls.
  bool exclude_escaped_qubits(std::vector<size_t>& qubits, const QGate& gate) const;
  // Adds the gate's qubits (controls first) that the set lacks, in order.
  void add_optimize_qubits(std::vector<size_t>& qubits, const QGate& gate) const;
  // Cost of one block made of gates[first .. last].
  double distance_cost(const std::vector<QGate>& gates, int first, int last) const;
  // Groups a gate list (program order) by the cost model; fused-away gates
  // become GATE_NOP. True when at least one group was formed.
  bool aggreate(std::vector<QGate>& gates, const std::vector<size_t>& qubits);

 private:
  double block_cost(size_t qubits) const;
  // Merges runs around seeds of `width` qubits without controls.
  void fusion_gate(std::vector<QGate>& gates, size_t width);
  void fuse_segment(std::vector<QGate>& gates, bool merge_runs);
};

// The gate held by a program node; any other node raises
// "get gate node ref error.".
template <typename Program>
QGate& gate_node_ref(Program& program, size_t index) {
  if (index < program.m_nodes.size())
    if (auto* gate = std::get_if<QGate>(&program.m_nodes[index])) return *gate;
  KORVO_THROW("get gate node ref error.");
}

}  // namespace Korvo3
