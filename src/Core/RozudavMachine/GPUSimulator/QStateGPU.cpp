/*
 * Runs a state vector on the GPU by passing gates, measurements and resets to one owned DeviceQPU.
 * The host side keeps the qubit count and, when a caller supplied one, a copy of the initial
 * amplitudes, so that the state can be set up again later. Expectation values and branch weights
 * are instead computed on the CPU from a state read back from the device.
 */
#include "Core/RozudavMachine/GPUSimulator/QStateGPU.h"

#include <stdexcept>
#include <string>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"

using Korvo3::GateType;

namespace {

// A held state of another length than 2^n would leave qubits of the program
// outside the state.
void check_length(size_t n, size_t length) {
  // The bound on n comes first because shifting a 64-bit one by 64 or more is undefined. With n =
  // 3, exactly 8 amplitudes pass.
  if (n >= 63 || length != (uint64_t{1} << n))
    throw std::invalid_argument("the initial state holds " + std::to_string(length) + " amplitudes, not 2^" +
                                std::to_string(n));
}

// Controls come first and targets last: controls {4, 5} with target 2 give {4, 5, 2}. The callers
// pass the number of targets separately, 1 or 2.
std::vector<size_t> controls_then(const std::vector<size_t>& controls, std::initializer_list<size_t> targets) {
  std::vector<size_t> qubits(controls);
  qubits.insert(qubits.end(), targets);
  return qubits;
}

}  // namespace

QStateGPU::QStateGPU() : m_qpu(std::make_unique<DeviceQPU>()) {}

// Defaulted here, where DeviceQPU.h is included, because unique_ptr needs the complete type to
// delete it.
QStateGPU::~QStateGPU() = default;

void QStateGPU::init_state(size_t n, const matrix_list& amplitudes) {
  if (amplitudes.empty()) {
    m_qubit_num = n;
    m_has_init_state = false;
    m_qpu->init_state(n, {});
    return;
  }
  check_length(n, amplitudes.size());
  m_qubit_num = n;
  m_init_state = amplitudes;
  m_qpu->init_state(n, m_init_state);
  // Set only once the device call has returned, so a throw there leaves the flag as it was.
  m_has_init_state = true;
}

void QStateGPU::init_state() {
  // The flag decides, not the vector: m_init_state may still hold amplitudes from before an init
  // with an empty list.
  if (!m_has_init_state) return m_qpu->init_state(m_qubit_num, {});
  check_length(m_qubit_num, m_init_state.size());
  m_qpu->init_state(m_qubit_num, m_init_state);
}

QStateGPU::matrix_list QStateGPU::get_state_vector() {
  matrix_list state;
  m_qpu->get_qstate(state);
  return state;
}

// Length of the held initial state, hence 0 after an init without amplitudes, whatever the qubit
// count.
size_t QStateGPU::get_qstate_size() const { return m_has_init_state ? size_t{1} << m_qubit_num : 0; }

void QStateGPU::apply_single_gate(size_t q, const matrix_list& matrix, bool dagger, GateType type) {
  // exec_gate gets a copy, so nothing it does to its argument reaches the caller's matrix.
  matrix_list copy(matrix);
  m_qpu->exec_gate(type, copy, {q}, 1, dagger);
}

void QStateGPU::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls,
                                               const matrix_list& matrix, bool dagger, GateType type) {
  matrix_list copy(matrix);
  m_qpu->exec_gate(type, copy, controls_then(controls, {q}), 1, dagger);
}

void QStateGPU::apply_double_gate(size_t q0, size_t q1, const matrix_list& matrix, bool dagger, GateType type) {
  matrix_list copy(matrix);
  m_qpu->exec_gate(type, copy, {q0, q1}, 2, dagger);
}

void QStateGPU::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                               const matrix_list& matrix, bool dagger, GateType type) {
  matrix_list copy(matrix);
  m_qpu->exec_gate(type, copy, controls_then(controls, {q0, q1}), 2, dagger);
}

void QStateGPU::apply_gate(const std::vector<size_t>& qubits, const matrix_list& matrix, bool dagger) {
  matrix_list copy(matrix);
  m_qpu->exec_gate(GateType::ORACLE, copy, qubits, qubits.size(), dagger);
}

void QStateGPU::apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                                   const matrix_list& matrix, bool dagger) {
  matrix_list copy(matrix);
  m_qpu->exec_gate(GateType::ORACLE, copy, qubits, controls, dagger);
}

bool QStateGPU::apply_measure(size_t q) { return m_qpu->qubit_measure(q); }

void QStateGPU::apply_reset(size_t q) { m_qpu->reset(q); }

void QStateGPU::pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) {
  m_qpu->probs_measure(qubits, probabilities);
}

double QStateGPU::get_expectation_value(std::vector<size_t> qubits, const matrix_list& matrix) {
  matrix_list state;
  m_qpu->get_qstate(state);
  // The temporary CPU state takes all 2^n amplitudes, so each call costs a full read-back.
  Korvo3::QStateCPU<double> copy;
  copy.init_state(m_qubit_num, state);
  return copy.get_expectation_value(std::move(qubits), matrix);
}

double QStateGPU::branch_weight(const std::vector<size_t>& qubits, const matrix_list& matrix) {
  matrix_list state;
  m_qpu->get_qstate(state);
  Korvo3::QStateCPU<double> copy;
  copy.init_state(m_qubit_num, state);
  return copy.branch_weight(qubits, matrix);
}
