/*
 * Turns gate lists into full operators by two routes and cuts programs into comparable parts. The
 * reference route multiplies embedded dense matrices; the engine route sends basis states through
 * QStateCPU and collects the results as columns. Both use the same register indexing, so distance
 * can compare them directly. split separates the nodes that must stay in place from the gate runs
 * between them, which lets a test compare each run on its own.
 */
#include "FusionTestSupport.h"

namespace fusion_test {

std::vector<cd> row_major(const Matrix& m) {
  std::vector<cd> list;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

std::vector<size_t> ascending(std::vector<size_t> qubits) {
  std::sort(qubits.begin(), qubits.end());
  return qubits;
}

Matrix reference_operator(const std::vector<QGate>& gates, size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix op = Matrix::Identity(dim, dim);
  // Each new gate multiplies from the left, so the first in the list acts first; an empty list
  // gives the identity.
  for (const QGate& gate : gates) op = reference::embed(gate.matrix(true), ascending(gate.qubits()), n) * op;
  return op;
}

void engine_apply(QStateCPU<double>& state, const QGate& gate) {
  const auto targets = gate.target_qubits();
  const auto controls = gate.control_qubits();
  // The bare matrix leaves out controls and dagger, which the engine gets as separate arguments; a
  // matrix that already held the dagger would have it applied twice.
  const auto matrix = row_major(gate.matrix(false));
  const bool dagger = gate.is_dagger();
  if (targets.size() == 1) {
    if (controls.empty())
      state.apply_single_gate(targets[0], matrix, dagger, gate.gate_type());
    else
      state.apply_single_gate_with_control(targets[0], controls, matrix, dagger, gate.gate_type());
  } else if (targets.size() == 2) {
    if (controls.empty())
      state.apply_double_gate(targets[0], targets[1], matrix, dagger, gate.gate_type());
    else
      state.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, dagger, gate.gate_type());
  } else if (controls.empty()) {
    state.apply_gate(targets, matrix, dagger);
  } else {
    state.apply_control_gate(targets, controls, matrix, dagger);
  }
}

Matrix engine_operator(const std::vector<QGate>& gates, size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix op(dim, dim);
  QStateCPU<double> state;
  for (Eigen::Index c = 0; c < dim; ++c) {
    std::vector<cd> basis(static_cast<size_t>(dim), 0);
    basis[static_cast<size_t>(c)] = 1;
    // The state object is reused, so it is set afresh for each column; with n = 2 and c = 1 it
    // starts as 0, 1, 0, 0.
    state.init_state(n, basis);
    for (const QGate& gate : gates) engine_apply(state, gate);
    const auto amplitudes = state.get_state_vector();
    for (Eigen::Index r = 0; r < dim; ++r) op(r, c) = amplitudes[static_cast<size_t>(r)];
  }
  return op;
}

double distance(const Matrix& a, const Matrix& b) { return (a - b).cwiseAbs().maxCoeff(); }

std::string describe_qubits(const std::vector<size_t>& qubits) {
  std::string text;
  for (size_t q : qubits) {
    text += ' ';
    text += std::to_string(q);
  }
  return text;
}

Split split(const QProg& program) {
  // runs begins with one empty list and each kept node opens another, so runs has one more entry
  // than kept: H, measure, X gives one kept node and the runs {H} and {X}.
  Split result;
  for (const QProgNode& node : program.operations()) {
    std::string text;
    if (const auto* gate = std::get_if<QGate>(&node)) {
      const GateType type = gate->gate_type();
      if (type != BARRIER && type != ECHO && type != IDLE) {
        result.runs.back().push_back(*gate);
        continue;
      }
      text = gate->name() + describe_qubits(gate->qubits());
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      text = "measure " + std::to_string(measure->get_qubit()) + " " + std::to_string(measure->get_cbit().m_index);
    } else if (const auto* karus = std::get_if<Karus>(&node)) {
      text = "karus" + describe_qubits(karus->qubits()) + " " + std::to_string(karus->karus_matrices().size());
    } else if (const auto* inner = std::get_if<QProg>(&node)) {
      text = "dynamic " + inner->m_name;
    }
    result.kept.push_back(text);
    result.runs.emplace_back();
  }
  return result;
}

}  // namespace fusion_test
