/*
 * Sums, over every circuit level that for_each_circuit_in visits, the nodes holding a QGate; nodes
 * of other kinds add nothing.
 */
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"

#include <variant>

#include "Core/RozudavCircuit/internal/NestedCircuits.h"

namespace Korvo3::synthesis {

size_t gate_count(const QCircuit& circuit) {
  size_t count = 0;
  for_each_circuit_in(circuit, [&count](const QCircuit& level) {
    for (const QCircuitNode& node : level.m_nodes) count += std::holds_alternative<QGate>(node);
  });
  return count;
}

}  // namespace Korvo3::synthesis
