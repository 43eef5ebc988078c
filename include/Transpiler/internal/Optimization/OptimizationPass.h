#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Transpiler/OptimizationPass.h"

namespace Korvo3 {

namespace internal {
// The task phase of unitary_synthesis on `threads` threads (1 or 4). A
// failure on a worker is rethrown here after every worker has been joined.
// `dropped_phases`, if given, receives each block's left-out phase (task).
void run_block_tasks(const DAGQCircuit& graph, const std::vector<Block2q>& blocks,
                     std::vector<std::vector<QGate>>& outputs, std::vector<uint8_t>& flags, int threads,
                     std::vector<double>* dropped_phases = nullptr);

// Each maximal run of gates on one pair of qubits (with the one-qubit gates
// on them) whose operator the two-qubit synthesis makes with fewer CNOTs than
// the run's gates translate into is replaced by that synthesis: CNOTs and U4
// gates, or only U4 gates when it needs no CNOT (a factor that is the
// identity up to a phase left out). Other runs stay as they are. Gates on
// other qubits may move across a run, never across a gate on its qubits.
// True when a run was replaced; the graph is then rebuilt without edges,
// the phase left out added to its m_global_phase.
bool resynthesise_cheaper_blocks(DAGQCircuit& graph);

// As OptimizationPass("pre", 2)::operate on a graph without a coupling map,
// the graph as build() leaves it, with the gates then taken out in order:
// the graph is left empty, the phase the rounds left out added to its
// m_global_phase. The rounds run on the gates in place, without editing and
// rebuilding the graph between them.
std::vector<QGate> synthesise_blocks_taking_gates(DAGQCircuit& graph);
// The same on the gates of a built graph, in order, without the graph: the
// result in place of `gates`, which is left empty, and the phase left out
// added to `phase`. Equal to the graph's road for the graph of `gates`.
std::vector<QGate> synthesise_blocks(std::vector<QGate>& gates, double& phase);

// Qubit k of gate.qubits() (controls first), without building the list.
// Inline: the merging walks ask it for every qubit of every gate.
inline size_t qubit_at(const QGate& gate, size_t k) {
  const size_t controls = gate.m_control_qubits.size();
  return k < controls ? gate.m_control_qubits[k] : gate.m_target_qubits[k - controls];
}
}  // namespace internal

}  // namespace Korvo3
