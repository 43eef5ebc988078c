#include "Transpiler/TranspilationPass.h"

#include <cmath>
#include <iostream>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

TranspilationPass::TranspilationPass(const std::string& name, int option) : m_name(name), m_option(option) {}

TranspilationPass::~TranspilationPass() = default;

SchedulingPass::SchedulingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void SchedulingPass::operate(DAGQCircuit&, const TranspilationParameter&) const {}

DAGQCircuit SchedulingPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  return graph;
}

std::vector<std::vector<int>> generate_topology(int qubit_count, const std::string& shape) {
  std::vector<std::vector<int>> edges;
  if (shape == "all-to-all") {
    for (int i = 0; i < qubit_count; ++i)
      for (int j = i + 1; j < qubit_count; ++j) edges.push_back({i, j});
  } else if (shape == "square") {
    if (qubit_count <= 0) return edges;
    // Always one more than the square root: 4 qubits get a 3 x 3 grid.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(qubit_count))) + 1;
    for (int row = 0; row < side; ++row)
      for (int column = 0; column < side; ++column) {
        const int node = row * side + column;
        if (column + 1 < side) edges.push_back({node, node + 1});
        if (row + 1 < side) edges.push_back({node, node + side});
      }
  } else if (shape == "linear") {
    for (int i = 0; i + 1 < qubit_count; ++i) edges.push_back({i, i + 1});
  } else {
    std::cerr << "Unknown topology type: " << shape << std::endl;
  }
  return edges;
}

bool is_single_gate(GateType type) {
  const int value = static_cast<int>(type);
  return (value >= 2 && value <= 11) || (value >= 13 && value <= 21);
}

bool is_double_gate(GateType type) {
  const int value = static_cast<int>(type);
  return value >= 24 && value <= 35;
}

}  // namespace Korvo3
