#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/QProgProcessor.h"
#include "Core/RozudavMachine/QResult.h"

namespace Korvo3 {

// The program walker bound to one simulator state S. S meets the state
// contract: init_state(n, amplitudes); apply_single_gate[_with_control],
// apply_double_gate[_with_control] (with the gate kind, for its special
// kernels); apply_gate and apply_control_gate (any number of targets);
// apply_measure(q) -> bool; get_expectation_value(qubits, matrix) -> |M psi|^2
// for one or two qubits. Matrices are row-major lists of complex doubles
// whose index bit k belongs to the k-th listed qubit.
template <typename S>
class RozudavState : public QProgProcessor {
 public:
  RozudavState() = default;

  S& state() { return m_state; }
  const S& state() const { return m_state; }

  // 2^n amplitudes become the state over n qubits and are held as the start
  // of later runs; fewer than two amplitudes change nothing.
  void init_state(const std::vector<std::complex<double>>& amplitudes);

  // The gate's own matrix on its targets, under its own controls and those
  // around the walk, adjoint when its dagger flag differs from the walk's.
  // Kinds above 52 (barrier, measure, echo, idle) change nothing.
  void process_gate(const QGate& gate) override;
  // One quantum-trajectory step: operator K_i, read row-major as stored, is
  // chosen with probability |K_i psi|^2 over the sum of every operator's
  // weight and applied with renormalisation. A single operator is applied
  // as it is, without a draw.
  void process_karus(const Karus& karus) override;
  // While the optimize-measure flag holds the measurement is only recorded;
  // otherwise the qubit collapses and the read-out error of the measurement
  // decides the value written into its classical bit.
  void process_measure(const QMeasure& measure) override;
  // Draws `shots` outcomes of the recorded measurements from the final state
  // stored in the result and counts them; the state is not touched.
  void measure_noncollapsing(uint64_t shots);

  QResult m_result;
  S m_state;
};

extern template class RozudavState<QStateCPU<double>>;
extern template class RozudavState<QStateCPU<float>>;

}  // namespace Korvo3
