/*
 * Turns gates into matrices so that a translated gate list can be compared with its source. A
 * gate's kind gives a small matrix, its qubits and dagger flag complete the action, and that
 * action is spread over n qubits. The input side reads the matrix from the gate itself, and the
 * final distance ignores a global phase.
 */
#include "BasisTestSupport.h"

namespace basis_test {

// Eigen's comma initializer fills row by row, so a and b form the top row.
Matrix m2(cd a, cd b, cd c, cd d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

Matrix rz(double t) { return m2(std::exp(cd(0, -t / 2)), 0, 0, std::exp(cd(0, t / 2))); }

Matrix ry(double t) { return m2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }

Matrix rx(double t) {
  return m2(std::cos(t / 2), cd(0, -std::sin(t / 2)), cd(0, -std::sin(t / 2)), std::cos(t / 2));
}

// The angles pi/2, 0 and pi give the Hadamard matrix: the top right entry is -exp(i pi) / sqrt(2),
// which is positive, and the bottom right one is negative.
Matrix u3(double t, double f, double l) {
  return m2(std::cos(t / 2), -std::exp(cd(0, l)) * std::sin(t / 2), std::exp(cd(0, f)) * std::sin(t / 2),
            std::exp(cd(0, f + l)) * std::cos(t / 2));
}

// Equals rz(l) up to the global factor exp(i l / 2).
Matrix phase(double l) { return m2(1, 0, 0, std::exp(cd(0, l))); }

Matrix kind_matrix(Korvo3::GateType kind, const std::vector<double>& p) {
  using namespace Korvo3;
  const double r = 1 / std::sqrt(2.0);
  switch (kind) {
    case I: return Matrix::Identity(2, 2);
    case X: return m2(0, 1, 1, 0);
    case Y: return m2(0, cd(0, -1), cd(0, 1), 0);
    case Z: return m2(1, 0, 0, -1);
    case X1: return rx(kPi / 2);
    case Y1: return ry(kPi / 2);
    case Z1: return rz(kPi / 2);
    case H: return m2(r, r, r, -r);
    case T: return phase(kPi / 4);
    case S: return phase(kPi / 2);
    // Using at makes a missing parameter throw instead of reading past the list.
    case P: case U1: return phase(p.at(0));
    case RX: return rx(p.at(0));
    case RY: return ry(p.at(0));
    case RZ: return rz(p.at(0));
    // The rightmost factor acts first. A second parameter of 0 leaves rx, and pi/2 turns it into
    // ry.
    case RPHI: return rz(p.at(1)) * rx(p.at(0)) * rz(-p.at(1));
    case U2: return u3(kPi / 2, p.at(0), p.at(1));
    case U3: return u3(p.at(0), p.at(1), p.at(2));
    case U4: return std::exp(cd(0, p.at(0))) * rz(p.at(1)) * ry(p.at(2)) * rz(p.at(3));
    default: throw std::invalid_argument("no reference for this kind");
  }
}

GateAction gate_action(const Korvo3::QGate& gate) {
  using namespace Korvo3;
  const std::vector<size_t> t = gate.target_qubits();
  const std::vector<size_t> c = gate.control_qubits();
  GateAction action;
  switch (gate.gate_type()) {
    // Both qubits of these gates are stored as targets, the first acting as control. Splitting
    // them lets a 2x2 matrix describe the gate.
    case CNOT: action = {kind_matrix(X, {}), {t[1]}, {t[0]}}; break;
    case CZ: action = {kind_matrix(Z, {}), {t[1]}, {t[0]}}; break;
    case CP: action = {phase(gate.m_parameters.at(0)), {t[1]}, {t[0]}}; break;
    case ORACLE: action = {gate.m_matrix, t, c}; break;
    default: action = {kind_matrix(gate.gate_type(), gate.m_parameters), t, c}; break;
  }
  // The three cases above do not carry c over, so extra controls are refused rather than silently
  // dropped.
  if ((gate.gate_type() == CNOT || gate.gate_type() == CZ || gate.gate_type() == CP) && !c.empty())
    throw std::invalid_argument("controlled two-qubit output");
  // The eval makes a temporary; assigning an adjoint to its own source would overwrite entries
  // still to be read.
  if (gate.is_dagger()) action.matrix = action.matrix.adjoint().eval();
  return action;
}

Matrix gate_operator(const Korvo3::QGate& gate, size_t n) {
  const GateAction a = gate_action(gate);
  return reference::embed(a.matrix, a.targets, a.controls, n);
}

Matrix product(const std::vector<Korvo3::QGate>& gates, size_t n) {
  Matrix u = Matrix::Identity(size_t{1} << n, size_t{1} << n);
  for (const auto& gate : gates) {
    const GateAction a = gate_action(gate);
    // Each column is evolved as a state vector, so the first gate in the list acts first and ends
    // up rightmost in the product.
    for (Eigen::Index col = 0; col < u.cols(); ++col)
      u.col(col) = reference::apply(a.matrix, a.targets, a.controls, reference::Vector(u.col(col)));
  }
  return u;
}

double phase_distance(const Matrix& a, const Matrix& b) {
  // If a equals exp(i t) times a unitary b of size d, the trace is d exp(i t); dividing by its
  // modulus leaves the phase to remove, and the distance is 0. A zero trace has no phase, so 1 is
  // used.
  const cd overlap = (b.adjoint() * a).trace();
  const cd ph = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (a - ph * b).norm();
}

Matrix input_operator(const Korvo3::QGate& gate, size_t n) {
  std::vector<size_t> q = gate.qubits();
  // An uncontrolled oracle's matrix is tied to the gate's own qubit order, so q must not be sorted
  // before this return.
  if (gate.gate_type() == Korvo3::ORACLE && gate.control_qubits().empty())
    return gate.is_dagger() ? Matrix(reference::embed(gate.m_matrix, q, n).adjoint()) : reference::embed(gate.m_matrix, q, n);
  std::sort(q.begin(), q.end());
  return reference::embed(gate.matrix(true), q, n);
}

}  // namespace basis_test
