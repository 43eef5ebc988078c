#include "Transpiler/internal/UnitaryOracles.h"

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {
namespace {

// Oracles built from gate blocks and gate powers are held to the same bound.
constexpr double kUnitaryTolerance = 1e-6;

}  // namespace

void require_unitary_oracle(const QGate& gate) {
  if (gate.gate_type() != ORACLE || gate.m_matrix.isUnitary(kUnitaryTolerance)) return;
  throw std::invalid_argument(
      fmt::format("the oracle on qubits [{}] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed",
                  fmt::join(gate.qubits(), ", ")));
}

void require_unitary_oracles(const std::vector<QGate>& gates) {
  for (const QGate& gate : gates) require_unitary_oracle(gate);
}

void require_unitary_oracles(const DAGQCircuit& graph) {
  for (const DAGNode& node : graph.m_node_list) require_unitary_oracle(node.gate);
}

}  // namespace Korvo3
