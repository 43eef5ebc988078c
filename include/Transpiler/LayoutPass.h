#pragma once

#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

// Places the circuit's logical qubits on the coupling graph when its
// interaction graph embeds there; leaves an existing mapping alone.
class LayoutPass : public TranspilationPass {
 public:
  LayoutPass(const std::string& name, int option);
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  // The circuit's graph; no layout is computed.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Korvo3
