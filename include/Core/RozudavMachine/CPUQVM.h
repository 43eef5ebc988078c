#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/BlockedGates.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {

// The CPU virtual machine: the walker bound to a state vector of precision T,
// with the run policy. A noiseless program whose measurements all follow the
// last gate on their qubits is simulated once and its shots are sampled;
// anything else (a gate after a measurement on its qubit, a noise node, an
// enabled noise model) is simulated shot by shot.
template <typename T>
class CPUQVM : public RozudavState<QStateCPU<T>> {
 public:
  CPUQVM() = default;

  // The caller's program and model are never changed; the model is read
  // where it is, and must not change while the run lasts. With an enabled
  // model every shot runs its own noisy copy of the program (errors after
  // their gates, read-out errors on measurements). The second form reads a
  // lookup made once for many runs of one model.
  void run(QProg prog, size_t shots, const NoiseModel& model);
  void run(QProg prog, size_t shots, const NoiseLookup& noise);

  QResult result() const { return this->m_result; }
  std::vector<std::complex<T>>& current_state() { return this->m_state.current_state(); }

  // Apply the circuit to the current state, which the last run or
  // init_state left; nothing is prepared and the result is not touched.
  std::vector<std::complex<T>>& evolve(const QCircuit& circuit);
  // The same after overwriting the current amplitudes with `initial`, which
  // must hold exactly as many amplitudes as the current state.
  std::vector<std::complex<T>>& evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& initial);

  // The gates evolve applies to a state of `qubits` qubits, in order: the
  // circuit's own, or the blocks a long circuit is fused into. Prepared once,
  // they serve any number of machines of that size, which only read them.
  static std::vector<QGate> evolve_gates(const QCircuit& circuit, size_t qubits);
  // The same gates, the blocks of a long circuit made a range at a time.
  static BlockedGates evolve_plan(const QCircuit& circuit, size_t qubits);
  // What evolve does once it has its gates: `gates` come from evolve_gates
  // for this state's qubit count.
  std::vector<std::complex<T>>& evolve_prepared(const std::vector<QGate>& gates);
};

extern template class CPUQVM<double>;
extern template class CPUQVM<float>;

}  // namespace Korvo3
