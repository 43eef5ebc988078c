/*
 * Turns gate lists into dense 2^n by 2^n matrices by two separate routes, so that a test can hold
 * one against the other: one builds each gate's matrix here, the other takes the matrix the gate
 * itself reports. Both start from the identity and multiply each later gate on the left. The other
 * helpers restrict an operator to controlled states, parse text into gates, fill expansion options
 * and measure how far two operators lie apart.
 */
#include "CircuitTestSupport.h"

namespace circuit_test {

Matrix independent_matrix(const QGate& gate) {
  const auto& p = gate.m_parameters;
  Matrix m;
  switch (gate.gate_type()) {
    case H: m = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0); break;
    case X: m = reference::pauli('X'); break;
    case Y: m = reference::pauli('Y'); break;
    case Z: m = reference::pauli('Z'); break;
    case S: m = Matrix::Identity(2, 2); m(1, 1) = cd(0, 1); break;
    case T: m = Matrix::Identity(2, 2); m(1, 1) = std::polar(1.0, M_PI / 4); break;
    case RX: m = reference::rotation(reference::pauli('X'), p.at(0)); break;
    case RY: m = reference::rotation(reference::pauli('Y'), p.at(0)); break;
    case RZ: m = reference::rotation(reference::pauli('Z'), p.at(0)); break;
    case CZ: m = Matrix::Identity(4, 4); m(3, 3) = -1; break;
    case SWAP: m = Matrix::Zero(4, 4); m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1; break;
    default: throw std::logic_error("no independent matrix for " + gate.name());
  }
  // Only the dagger is applied here; operator_of passes the controls to reference::embed.
  return gate.is_dagger() ? Matrix(m.adjoint()) : m;
}

Matrix operator_of(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates)
    op = reference::embed(independent_matrix(gate), gate.target_qubits(), gate.control_qubits(), n) * op;
  return op;
}

Matrix operator_from_expanded(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates) {
    auto qubits = gate.qubits();
    // The expanded matrix already includes the controls, so embed gets every qubit as a plain
    // target.
    std::sort(qubits.begin(), qubits.end());
    op = reference::embed(gate.matrix(true), qubits, n) * op;
  }
  return op;
}

Matrix controlled(const Matrix& op, const std::vector<size_t>& controls) {
  uint64_t mask = 0;
  for (size_t c : controls) mask |= uint64_t{1} << c;
  Matrix result = Matrix::Identity(op.rows(), op.cols());
  for (Eigen::Index col = 0; col < op.cols(); ++col) {
    // Controls {2} give mask 4, so on three qubits columns 0 to 3 keep the identity.
    if ((uint64_t(col) & mask) != mask) continue;
    for (Eigen::Index row = 0; row < op.rows(); ++row)
      if ((uint64_t(row) & mask) == mask) result(row, col) = op(row, col);
  }
  return result;
}

std::vector<QGate> read_back_gates(const std::string& text) {
  return QProg(text, false).gate_operations(false);
}

void collect_circuit_names(const QCircuit& circuit, std::map<std::string, int>& options, int value) {
  options[circuit.m_name] = value;
  for (const auto& node : circuit.m_nodes)
    if (const auto* inner = std::get_if<QCircuit>(&node)) collect_circuit_names(*inner, options, value);
}

// Frobenius norm, so a differing global phase counts as distance too.
double distance(const Matrix& a, const Matrix& b) { return (a - b).norm(); }

}  // namespace circuit_test
