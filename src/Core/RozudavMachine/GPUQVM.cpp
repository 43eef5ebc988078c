#include "Core/RozudavMachine/GPUQVM.h"

#include "Core/Noise/NoiseCircuit.h"

namespace Korvo3 {

void GPUQVM::run(QProg prog, size_t shots, NoiseModel model) {
  const bool noisy = model.is_enabled();
  reset_traversal_for_run();
  const size_t n = prog.qubits_num();
  const std::vector<QProgNode> operations = prog.operations();
  pre_process_operations(operations);

  m_result.m_qubits.resize(n);
  for (size_t q = 0; q < n; ++q) m_result.m_qubits[q] = q;
  m_result.m_shots = 0;
  m_result.m_cbits.clear();
  m_result.m_counts.clear();

  if (is_optimize_measure() && !noisy) {
    m_state.set_qubits_num(n);
    m_state.init_state();
    process_operations(operations, false);
    m_result.m_state_vector = m_state.get_state_vector();
    measure_noncollapsing(shots);
    return;
  }

  NoiseCircuit* inserter = nullptr;
  if (noisy) {
    set_optimize_status(false);
    inserter = &NoiseCircuit::get_instance();
    inserter->m_model = std::move(model);
  }
  for (size_t shot = 0; shot < shots; ++shot) {
    m_state.set_qubits_num(n);
    m_state.init_state();
    if (noisy) {
      // Built anew every shot: Pauli-map errors draw their gates on insertion.
      inserter->m_prog = QProg();
      inserter->reset_traversal_for_run();
      inserter->process_operations(operations, false);
      process_operations(inserter->m_prog.m_nodes, false);
    } else {
      process_operations(operations, false);
    }
    m_result.m_state_vector = m_state.get_state_vector();
    m_result.store_measure_result();
  }
}

}  // namespace Korvo3
