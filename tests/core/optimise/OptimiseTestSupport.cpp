/*
 * Builds dense operators by applying gates to the columns of a matrix, and makes the random
 * circuits, states and graphs the tests start from. operator_of begins with the identity and
 * applied with given states; both send the matrix through apply_gate one gate at a time, so the
 * first gate of a list acts first. The two distance functions then compare such matrices, either
 * exactly or up to a global phase.
 */
#include "OptimiseTestSupport.h"

namespace optimise_test {

std::vector<size_t> sorted(std::vector<size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void apply_gate(const QGate& gate, Matrix& op) {
  if (gate.gate_type() == TOFFOLI) {
    const auto t = gate.target_qubits();
    auto controls = gate.control_qubits();
    controls.insert(controls.end(), {t.at(0), t.at(1)});
    for (Eigen::Index col = 0; col < op.cols(); ++col)
      op.col(col) = reference::apply(reference::pauli('X'), {t.at(2)}, controls, op.col(col));
    return;
  }
  const bool oracle = gate.gate_type() == ORACLE;
  Matrix m = oracle ? Matrix(gate.m_matrix) : gate.matrix_expanded();
  if (gate.is_dagger()) m = m.adjoint().eval();
  const auto targets = oracle ? gate.target_qubits() : sorted(gate.target_qubits());
  const auto controls = gate.control_qubits();
  for (Eigen::Index col = 0; col < op.cols(); ++col) op.col(col) = reference::apply(m, targets, controls, op.col(col));
}

Matrix operator_of(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates) apply_gate(gate, op);
  return op;
}

Matrix applied(const std::vector<QGate>& gates, Matrix states) {
  for (const auto& gate : gates) apply_gate(gate, states);
  return states;
}

Matrix random_states(size_t n, size_t count, uint64_t seed) {
  Matrix states(Eigen::Index(1) << n, Eigen::Index(count));
  for (size_t i = 0; i < count; ++i) states.col(Eigen::Index(i)) = reference::random_state(n, seed + i);
  return states;
}

std::vector<QGate> random_circuit(size_t n, size_t count, uint64_t seed, const std::vector<GateType>& kinds) {
  std::mt19937_64 engine(seed);
  auto pick = [&](size_t bound) { return static_cast<size_t>(engine() % bound); };
  std::vector<QGate> gates;
  while (gates.size() < count) {
    const GateType kind = kinds[pick(kinds.size())];
    const size_t a = pick(n);
    if (kind == CNOT || kind == CZ) {
      if (n < 2) continue;
      // Draws the second qubit from the other n - 1. With n = 3 and a = 1, b is first 0 or 1, and
      // the 1 moves up to 2, so b never equals a.
      size_t b = pick(n - 1);
      if (b >= a) ++b;
      gates.push_back(QGate(kind, {a, b}, {}));
      continue;
    }
    const bool rotation = kind == RX || kind == RY || kind == RZ || kind == P || kind == U1;
    QGate g(kind, {a}, rotation ? std::vector<double>{0.2 + 0.37 * double(pick(12))} : std::vector<double>{});
    if (pick(4) == 0) g.dagger_in_place();
    gates.push_back(g);
  }
  return gates;
}

double distance_with_phase(const Matrix& a, const Matrix& b) { return (a - b).norm(); }

double distance_up_to_phase(const Matrix& V, const Matrix& U) {
  // For V = c U with U unitary and |c| = 1, the trace is c times the dimension, so dividing by its
  // modulus gives c back. With zero overlap no phase is defined and 1 is used.
  const cd overlap = (U.adjoint() * V).trace();
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (V - phase * U).norm();
}

size_t qubit_count(const std::vector<QGate>& gates) {
  size_t n = 0;
  for (const auto& g : gates)
    for (size_t q : g.qubits()) n = std::max(n, q + 1);
  return n;
}

size_t two_qubit_count(const std::vector<QGate>& gates) {
  return static_cast<size_t>(std::count_if(gates.begin(), gates.end(), [](const QGate& g) {
    return g.qubits_num() == 2 && static_cast<int>(g.gate_type()) <= 52;
  }));
}

DAGQCircuit graph_of(const std::vector<QGate>& gates, bool build) {
  DAGQCircuit graph;
  graph.add_vertexs(gates);
  // Without this step the graph holds the gates but no edges.
  if (build) graph.build();
  return graph;
}

}  // namespace optimise_test
