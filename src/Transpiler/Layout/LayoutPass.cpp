/*
 * Gives a gate graph an initial qubit layout from the chip's coupling graph, unless it already has
 * a mapping or the chip has no nodes.
 */
#include "Transpiler/LayoutPass.h"

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/SabrePreLayout.h"
#include "Transpiler/TranspilationParameter.h"

namespace Korvo3 {

LayoutPass::LayoutPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void LayoutPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
  if (!graph.m_mapping.empty() || param.chip_topology.m_nodes.empty()) return;
  // A distance of 1 limits the search to real coupling edges: run() returns before adding any
  // extra ones.
  SabrePreLayout pre_layout(param.chip_topology, 1, false);
  QubitLayout layout = pre_layout.run(graph);
  if (!layout.empty()) graph.m_layout_found = true;
  graph.m_mapping = std::move(layout);
}

DAGQCircuit LayoutPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  return graph;
}

}  // namespace Korvo3
