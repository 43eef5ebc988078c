#pragma once
// The first pass of a transpilation: every gate on more than two qubits
// (controls counted) becomes gates on one or two qubits, using no qubit
// outside the gate's own.

#include <string>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

class InitPass : public TranspilationPass {
 public:
  InitPass(const std::string& name, int option);
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  // The circuit unrolled, as a graph without edges.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

// In place; the graph is changed only after every replacement was built, so a
// failure leaves it as it was. Afterwards it is renumbered and built.
void unroll_rozudav_circuit(DAGQCircuit& graph);
// On a copy; the argument is not changed.
QCircuit unroll_rozudav_circuit(const QCircuit& circuit);

}  // namespace Korvo3
