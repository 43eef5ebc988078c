#pragma once
// Simplification of a gate dependency graph without changing its operator
// (up to a global phase): CNOT pair cancellation and one-qubit run merging
// (level 1; after routing, also resynthesis of the runs on one pair that it
// makes cheaper), collapsing of two-qubit blocks (level 2; on a coupling
// graph, level 1's steps), and, for callers that
// work on a graph directly, commutation cancellation and run merging. Nothing
// crosses a measurement, barrier, ECHO or IDLE node.

#include <cstdint>
#include <string>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

class OptimizationPass : public TranspilationPass {
 public:
  // The instance named exactly "pre" runs before layout and routing.
  OptimizationPass(const std::string& name, int option);

  // Levels 0, 1 and 2; any other level raises std::runtime_error with the
  // graph untouched.
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  // Not available for circuits: raises std::runtime_error.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

  void remove_cx(DAGQCircuit& graph) const;
  // Each run of one-qubit gates becomes one U4 gate placed right before the
  // gate that ends it; runs whose product is the identity (up to phase)
  // vanish, their phase added to the graph's m_global_phase. The graph is
  // left without edges.
  void merge_q1_gate(DAGQCircuit& graph) const;
  // The same over a list, keeping identity runs as U4 gates; qubits above
  // `max_qubit` raise std::out_of_range.
  std::vector<QGate> merge_q1_gate(const std::vector<QGate>& gates, uint64_t max_qubit) const;
  // True when at least one two-qubit block was replaced by one ORACLE gate or
  // at most two U4 gates; the graph is then rebuilt and renumbered, and the
  // phase of the factors left out is added to its m_global_phase. From 1000
  // blocks on the blocks are worked out on four threads.
  bool unitary_synthesis(DAGQCircuit& graph) const;

  bool check_commutation(DAGQCircuit& graph, int first, int second, int wire) const;
  // Removes pairs of equal self-inverse gates (H, X, Y, Z, CNOT, CZ) that
  // meet across gates they commute with; true when something was removed.
  bool commutation_cancel(DAGQCircuit& graph) const;

  // Runs of one rotation kind on the same qubit, without controls, become one
  // rotation by the sum of their signed angles.
  void merge_rz(DAGQCircuit& graph) const;
  void merge_ry(DAGQCircuit& graph) const;
  void merge_rx(DAGQCircuit& graph) const;
  void remove_h(DAGQCircuit& graph) const;
  // Two-qubit ORACLE gates become U4 and CZ gates; the graph is left without
  // edges. An oracle on another number of qubits raises
  // std::invalid_argument with the graph unchanged.
  void decompose_oracle(DAGQCircuit& graph) const;

  bool m_is_pre;
};

// Works out one block: on success appends its replacement's gates to
// outputs[index] and sets flags[index]. A replacement may differ from the
// block by a global phase (a one-qubit factor that is the identity up to a
// phase is left out); given `dropped_phases`, that phase goes to
// (*dropped_phases)[index]. Plain gate lists, not circuits: a long circuit
// has about two blocks a gate, and an empty circuit alone costs some 200
// bytes.
void task(const DAGQCircuit& graph, const Block2q& block, int index, std::vector<std::vector<QGate>>& outputs,
          std::vector<uint8_t>& flags, std::vector<double>* dropped_phases = nullptr);
bool is_tensor_product(const Eigen::Matrix4cd& U);
// U = A (x) B, A on the higher qubit.
void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B);

std::string cancellation_map_key(const QGate& gate, int node, int group, int second_group);
std::string block_index_map_key(std::string name, int node, int wire);

}  // namespace Korvo3
