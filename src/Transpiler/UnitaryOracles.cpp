#include "Transpiler/internal/UnitaryOracles.h"

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"

namespace Korvo3 {
namespace {

// Oracles built from gate blocks and gate powers are held to the same bound.
constexpr double kUnitaryTolerance = 1e-6;

double distance_from_identity(const Eigen::MatrixXcd& gram) {
  return (gram - Eigen::MatrixXcd::Identity(gram.rows(), gram.cols())).cwiseAbs().maxCoeff();
}

// Columns alone would admit a matrix whose adjoint they refuse; the two Gram
// matrices share their eigenvalues, so either reading bounds the distance to
// the closest unitary.
bool nearly_unitary(const Eigen::MatrixXcd& m) {
  if (m.size() == 0) return true;
  if (m.rows() != m.cols() || !m.allFinite()) return false;
  return distance_from_identity(m.adjoint() * m) <= kUnitaryTolerance ||
         distance_from_identity(m * m.adjoint()) <= kUnitaryTolerance;
}

void require_admissible(const QGate& gate) {
  if (gate.gate_type() != ORACLE || nearly_unitary(gate.m_matrix)) return;
  throw std::invalid_argument(
      fmt::format("the oracle on qubits [{}] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed",
                  fmt::join(gate.qubits(), ", ")));
}

void replace_by_closest_unitary(QGate& gate) {
  if (gate.gate_type() == ORACLE && gate.m_matrix.size() > 0)
    gate.m_matrix = synthesis::closest_unitary(gate.m_matrix);
}

}  // namespace

// Every oracle is judged before any is changed, so a refusal leaves the
// gates as they were.
void admit_oracles(std::vector<QGate>& gates) {
  const parallel::ProductTeam team;
  for (const QGate& gate : gates) require_admissible(gate);
  for (QGate& gate : gates) replace_by_closest_unitary(gate);
}

void admit_oracles(DAGQCircuit& graph) {
  const parallel::ProductTeam team;
  bool any = false;
  for (const DAGNode& node : graph.m_node_list) {
    require_admissible(node.gate);
    any = any || node.gate.gate_type() == ORACLE;
  }
  if (!any) return;
  for (DAGNode& node : graph.m_node_list) replace_by_closest_unitary(node.gate);
  graph.m_circuit_stale = true;
}

}  // namespace Korvo3
