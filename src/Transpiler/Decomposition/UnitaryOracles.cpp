#include "Transpiler/internal/Decomposition/UnitaryOracles.h"

#include <algorithm>
#include <complex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/internal/Graph/FreedPages.h"

namespace Korvo3 {
namespace {

// Oracles built from gate blocks and gate powers are held to the same bound.
constexpr double kUnitaryTolerance = 1e-6;

double distance_from_identity(const Eigen::MatrixXcd& gram) {
  return (gram - Eigen::MatrixXcd::Identity(gram.rows(), gram.cols())).cwiseAbs().maxCoeff();
}

// The blocks Eigen's product of two side x side matrices packs its factors
// into, as its own blocking sizes them: kc of the depth by mc rows of the
// left factor and nc columns of the right on one thread; split among
// threads, kc by every row of the left and nc columns for each thread. Some
// 2 matrices of the side up to 8 qubits, 0.7 at 9, 0.4 at 10.
size_t packed_blocks_bytes(Eigen::Index side) {
  using Scalar = std::complex<double>;
  Eigen::Index kc = side, mc = side, nc = side;
  Eigen::internal::computeProductBlockingSizes<Scalar, Scalar, 1, Eigen::Index>(kc, mc, nc, 1);
  size_t elements = size_t(kc) * size_t(mc + nc);
  if (const Eigen::Index threads = Eigen::nbThreads(); threads > 1) {
    Eigen::Index kt = side, mt = side, nt = side;
    Eigen::internal::computeProductBlockingSizes<Scalar, Scalar, 1, Eigen::Index>(kt, mt, nt, threads);
    elements = std::max(elements, size_t(kt) * size_t(side + threads * nt));
  }
  return elements * sizeof(Scalar);
}

// Each Gram matrix is asked for as it is made, and freed before the other is:
// the matrix and its product's packed blocks, and a fifth more for the
// allocator's blocks and the threads' own.
size_t gram_bytes(Eigen::Index side) {
  const size_t bytes = matrix_bytes(side, side, sizeof(std::complex<double>));
  if (bytes == SIZE_MAX) return SIZE_MAX;
  const size_t held = bytes + packed_blocks_bytes(side);
  return held + held / 5;
}

// How an oracle is judged: refused; admitted; or admitted as its own
// closest unitary, which then needs no Newton's step.
enum class Verdict { refused, admitted, own_closest };

// Columns alone would admit a matrix whose adjoint they refuse; the two Gram
// matrices share their eigenvalues, so either reading bounds the distance to
// the closest unitary. The rows' Gram matrix is made only where the
// columns' is too far; the columns' is the one closer_unitary judges first.
template <class Subject>
Verdict judged(const Eigen::MatrixXcd& m, const Subject& subject) {
  if (m.size() == 0) return Verdict::own_closest;
  if (m.rows() != m.cols() || !m.allFinite()) return Verdict::refused;
  const size_t bytes = gram_bytes(m.rows());
  const double columns = measured_step(subject, bytes, [&] { return distance_from_identity(m.adjoint() * m); });
  if (columns <= synthesis::kUnitaryToTheLastBits) return Verdict::own_closest;
  if (columns <= kUnitaryTolerance) return Verdict::admitted;
  // The columns' product and packed blocks, freed, may sit in free heap the
  // allocator keeps (a block it cut from a free chunk rather than mapped):
  // counted as held, they would stand beside the rows' grant that reuses them.
  if (bytes >= kMeasuredAllocation) freed_pages::give_back();
  const double rows = measured_step(subject, bytes, [&] { return distance_from_identity(m * m.adjoint()); });
  return rows <= kUnitaryTolerance ? Verdict::admitted : Verdict::refused;
}

// False where the gate is an oracle whose closest unitary is to replace its
// matrix.
bool admitted_as_is(const QGate& gate) {
  if (gate.gate_type() != ORACLE) return true;
  const Eigen::MatrixXcd& matrix = gate.m_matrix;
  const auto subject = [&] {
    return fmt::format("admit_oracles: the Gram matrices of the check of a {} x {} oracle", matrix.rows(),
                       matrix.cols());
  };
  const Verdict verdict = judged(matrix, subject);
  if (verdict == Verdict::refused)
    throw std::invalid_argument(
        fmt::format("the oracle on qubits [{}] is not a unitary matrix (tolerance 1e-6) and cannot be decomposed",
                    fmt::join(gate.qubits(), ", ")));
  return verdict == Verdict::own_closest;
}

// Newton's steps hold the iterate, its Gram matrix, the identity, the
// inverse and its work, their product and the sum that replaces the iterate
// beside the oracle's matrix: some 6.2 to 7.4 matrices of its size at 9 and
// 10 qubits, the more the more steps it takes.
constexpr size_t kNewtonRoom = synthesis::matrices(8);

void replace_by_closest_unitary(QGate& gate) {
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
  std::vector<QGate*> off;
  for (QGate& gate : gates)
    if (!admitted_as_is(gate)) off.push_back(&gate);
  for (QGate* gate : off) replace_by_closest_unitary(*gate);
}

void admit_oracles(DAGQCircuit& graph) {
  auto& nodes = graph.m_node_list;
  if (std::none_of(nodes.begin(), nodes.end(), [](const DAGNode& node) { return is_oracle(node.gate); })) return;
  const parallel::ProductTeam team;
  std::vector<QGate*> off;
  for (DAGNode& node : nodes)
    if (!admitted_as_is(node.gate)) off.push_back(&node.gate);
  for (QGate* gate : off) replace_by_closest_unitary(*gate);
  graph.m_circuit_stale = true;
}

}  // namespace Korvo3
