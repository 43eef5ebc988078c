/*
 * Waiting gates queue in call order, and each road out of the queue empties it whole. A step that
 * does not fit a block run first flushes what waits, then acts on the state directly, so steps
 * never overtake one another. One object must therefore serve one state at a time between flushes.
 */
#include "PendingSteps.h"

#include "RoadSteps.h"

namespace Korvo3::noisy {

bool PendingSteps::defer(const QStateCPU<double>& state, const engine::BlockGate& gate) {
  if (!engine::gate_fits_block_run(state.qubits_num(), gate)) return false;
  m_gates.push_back(gate);
  return true;
}

void PendingSteps::gate(QStateCPU<double>& state, const GateStep& g) {
  // The queued entry keeps the address of g.matrix, so g must outlive the next flush or weight.
  if (defer(state, {g.targets, g.controls, &g.matrix, g.dagger, g.type})) return;
  flush(state);
  apply_gate_step(state, g);
}

void PendingSteps::matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const Matrix& m) {
  if (engine::gate_fits_block_run(state.qubits_num(), {targets, {}, &m, false, ORACLE})) {
    // A deque's push_back leaves its earlier elements in place, so pointers already queued stay
    // valid.
    m_owned.push_back(m);
    m_gates.push_back({targets, {}, &m_owned.back(), false, ORACLE});
    return;
  }
  flush(state);
  apply_matrix(state, targets, {}, m);
}

void PendingSteps::lasting_matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const Matrix& m) {
  if (defer(state, {targets, {}, &m, false, ORACLE})) return;
  flush(state);
  apply_matrix(state, targets, {}, m);
}

double PendingSteps::weight(QStateCPU<double>& state, const std::vector<size_t>& qubits, const Matrix& k) {
  // The operator must be square on its qubits: 4 entries for one, 16 for two.
  const bool fits = engine::weight_fits_block_run(state.qubits_num(), qubits) && k.size() == (size_t{1} << (2 * qubits.size()));
  if (m_gates.empty() || !fits) {
    flush(state);
    return state.branch_weight(qubits, k);
  }
  const double w = engine::run_in_blocks(state.current_state().data(), state.qubits_num(), m_gates, qubits, &k);
  m_gates.clear();
  m_owned.clear();
  return w;
}

void PendingSteps::flush(QStateCPU<double>& state) {
  if (m_gates.empty()) return;
  engine::run_in_blocks(state.current_state().data(), state.qubits_num(), m_gates, {}, nullptr);
  m_gates.clear();
  m_owned.clear();
}

}  // namespace Korvo3::noisy
