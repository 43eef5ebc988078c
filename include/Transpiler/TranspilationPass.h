#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

class DAGQCircuit;
class QCircuit;
class TranspilationParameter;

// A step of a transpilation. Both forms of operate are const: a pass keeps no
// state while it runs, so one object serves any number of transpilations.
class TranspilationPass {
 public:
  TranspilationPass(const std::string& name, int option);
  virtual ~TranspilationPass();

  // Rewrites the graph in place.
  virtual void operate(DAGQCircuit& graph, const TranspilationParameter& param) const = 0;
  // The circuit form; each pass decides what it does.
  virtual DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const = 0;

  std::string m_name;
  int32_t m_option;
};

// Leaves the graph as it is.
class SchedulingPass : public TranspilationPass {
 public:
  SchedulingPass(const std::string& name, int option);
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

// Edge list of a standard coupling graph: "all-to-all", "square" (a grid of
// (floor(sqrt(n)) + 1)^2 nodes) or "linear". Any other name writes
// "Unknown topology type: <name>" to the standard error stream and yields no edge.
// A map of more vertices than a coupling graph holds (kMaxCouplingVertices,
// CouplingGraph.h) raises std::invalid_argument: more than 2,048 qubits for
// "all-to-all" and "linear", more than 2,024 for "square" (a 45 x 45 grid).
std::vector<std::vector<int>> generate_topology(int qubit_count, const std::string& shape);

// I .. S and P .. U4 (values 2-11, 13-21).
bool is_single_gate(GateType type);
// CNOT .. SWAP (values 24-35).
bool is_double_gate(GateType type);

}  // namespace Korvo3
