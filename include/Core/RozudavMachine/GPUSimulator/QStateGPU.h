#pragma once
// The GPU state as the host sees it: the state contract of RozudavState<S>,
// each operation forwarded to the device manager it owns.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

class DeviceQPU;

class QStateGPU {
 public:
  using matrix_list = std::vector<std::complex<double>>;

  // Reads the device count; GPUs are claimed at the first initialisation.
  QStateGPU();
  ~QStateGPU();
  QStateGPU(const QStateGPU&) = delete;
  QStateGPU& operator=(const QStateGPU&) = delete;

  // A non-empty list must hold 2^n amplitudes; it is held as the start of
  // later initialisations. An empty one gives |0...0> and drops it.
  void init_state(size_t n, const matrix_list& amplitudes);
  // |0...0> over the current count, or the held amplitudes, which must
  // still hold 2^n entries.
  void init_state();
  void set_qubits_num(size_t n) { m_qubit_num = n; }
  size_t qubits_num() const { return m_qubit_num; }

  matrix_list get_state_vector();
  size_t get_qstate_size() const;

  void apply_single_gate(size_t q, const matrix_list& matrix, bool dagger, Korvo3::GateType type);
  void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, const matrix_list& matrix,
                                      bool dagger, Korvo3::GateType type);
  void apply_double_gate(size_t q0, size_t q1, const matrix_list& matrix, bool dagger, Korvo3::GateType type);
  void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                      const matrix_list& matrix, bool dagger, Korvo3::GateType type);
  // Every listed qubit is a target; bit k of the matrix index is the k-th.
  void apply_gate(const std::vector<size_t>& qubits, const matrix_list& matrix, bool dagger);
  void apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                          const matrix_list& matrix, bool dagger);

  bool apply_measure(size_t q);
  void apply_reset(size_t q);
  void pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities);
  // |M psi|^2 on one or two qubits, evaluated on the CPU engine.
  double get_expectation_value(std::vector<size_t> qubits, const matrix_list& matrix);
  // |M psi|^2 on any number of qubits, the same way: a noise node's weight.
  double branch_weight(const std::vector<size_t>& qubits, const matrix_list& matrix);

  // The GPU back end has no host thread count.
  virtual void set_parallel_threads_size(size_t) {}

  DeviceQPU& device() { return *m_qpu; }

 private:
  matrix_list m_init_state;
  uint64_t m_qubit_num = 0;
  bool m_has_init_state = false;
  std::unique_ptr<DeviceQPU> m_qpu;
};
