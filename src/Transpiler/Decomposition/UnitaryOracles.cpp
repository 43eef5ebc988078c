#include "Transpiler/internal/Decomposition/UnitaryOracles.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"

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

// The check holds both Gram matrices (the first lives on while the second is
// made) and the products' packed blocks beside the oracle's matrix: some 2.4
// to 2.7 matrices of its size at 9 and 10 qubits where both are made.
constexpr size_t kCheckRoom = synthesis::matrices(3);

void require_admissible(const QGate& gate) {
  if (gate.gate_type() != ORACLE) return;
  const Eigen::MatrixXcd& matrix = gate.m_matrix;
  const size_t bytes = matrix_bytes(matrix.rows(), matrix.cols(), kCheckRoom);
  const auto subject = [&] {
    return fmt::format("admit_oracles: the Gram matrices of the check of a {} x {} oracle", matrix.rows(),
                       matrix.cols());
  };
  if (measured_step(subject, bytes, [&] { return nearly_unitary(matrix); })) return;
  throw std::invalid_argument(
      fmt::format("the oracle on qubits [{}] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed",
                  fmt::join(gate.qubits(), ", ")));
}

// Newton's steps hold the iterate, its Gram matrix, the identity, the
// inverse and its work, their product and the sum that replaces the iterate
// beside the oracle's matrix: some 6.2 to 7.4 matrices of its size at 9 and
// 10 qubits, the more the more steps it takes.
constexpr size_t kNewtonRoom = synthesis::matrices(8);

// The gate's matrix is replaced only where its closest unitary differs.
void replace_by_closest_unitary(QGate& gate) {
  if (gate.gate_type() != ORACLE || gate.m_matrix.size() == 0) return;
  const Eigen::MatrixXcd& matrix = gate.m_matrix;
  std::optional<Eigen::MatrixXcd> closer = synthesis::within_room(
      "admit_oracles", "matrix", matrix.rows(), matrix.cols(), kNewtonRoom,
      [&] { return synthesis::closer_unitary(matrix); });
  if (closer) gate.m_matrix = std::move(*closer);
}

bool is_oracle(const QGate& gate) { return gate.gate_type() == ORACLE; }

}  // namespace

// Every oracle is judged before any is changed, so a refusal leaves the
// gates as they were. The team for the dense work is opened only when there
// is an oracle to judge.
void admit_oracles(std::vector<QGate>& gates) {
  if (std::none_of(gates.begin(), gates.end(), is_oracle)) return;
  const parallel::ProductTeam team;
  for (const QGate& gate : gates) require_admissible(gate);
  for (QGate& gate : gates) replace_by_closest_unitary(gate);
}

void admit_oracles(DAGQCircuit& graph) {
  const auto& nodes = graph.m_node_list;
  if (std::none_of(nodes.begin(), nodes.end(), [](const DAGNode& node) { return is_oracle(node.gate); })) return;
  const parallel::ProductTeam team;
  for (const DAGNode& node : graph.m_node_list) require_admissible(node.gate);
  for (DAGNode& node : graph.m_node_list) replace_by_closest_unitary(node.gate);
  graph.m_circuit_stale = true;
}

}  // namespace Korvo3
