#pragma once
// The run policy of the state-vector machines, written once for every state
// type so that shots, read-out errors and the result stay alike on each back
// end.

#include <complex>
#include <optional>
#include <cstddef>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/internal/ReadOut.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {

// The state's amplitudes into `out`, reusing its memory where the state
// offers that form of the copy.
template <typename S>
void copy_state_vector(S& state, std::vector<std::complex<double>>& out) {
  if constexpr (requires { state.get_state_vector(out); })
    state.get_state_vector(out);
  else
    out = state.get_state_vector();
}

// Whether the model's only errors are read-out errors: they act on no state,
// so shots whose measurements can all be deferred draw their reports from the
// final state's distribution.
inline bool read_out_only(const NoiseModel& model) {
  return model.m_single_gate_errors.empty() && model.m_double_gate_errors.empty();
}

// The model's read-out matrices in place of the measurements' own, as the
// shot-by-shot run inserts them; one the shot-by-shot read-out refuses sends
// the run there, where it is refused.
template <typename S>
void take_model_read_outs(RozudavState<S>& machine, const NoiseModel& model) {
  TraversalInfo& info = machine.m_traversal_info;
  for (size_t i = 0; i < info.measure_qubits.size() && info.optimize_measure; ++i)
    if (const internal::ReadOutMatrix* matrix = internal::model_read_out(model, info.measure_qubits[i]))
      if (!internal::read_zero_probabilities(*matrix, info.measure_read_zero[i])) info.optimize_measure = false;
}

// The program walked once and its shots' reports drawn from the final
// state. Out of line, so that the walk's kernels stand on a small frame.
template <typename S>
[[gnu::noinline]] void run_at_once(RozudavState<S>& machine, const std::vector<QProgNode>& operations, size_t n,
                                   size_t shots, const NoiseModel* read_outs) {
  S& state = machine.m_state;
  state.set_qubits_num(n);
  state.init_state();
  machine.process_operations(operations, false);
  // The walk recorded the measurements anew, with their own matrices.
  if (read_outs) take_model_read_outs(machine, *read_outs);
  copy_state_vector(state, machine.m_result.m_state_vector);
  machine.measure_noncollapsing(shots);
}

template <typename S>
[[gnu::noinline]] void run_shot_by_shot(RozudavState<S>& machine, const std::vector<QProgNode>& operations, size_t n,
                                        size_t shots, const NoiseLookup& noise, QProg (*prepare_noisy)(const QProg&)) {
  const bool noisy = noise.model().is_enabled();
  QResult& result = machine.m_result;
  S& state = machine.m_state;
  std::optional<NoiseCircuit> inserter;
  if (noisy) {
    machine.set_optimize_status(false);
    inserter.emplace(noise);
  }
  for (size_t shot = 0; shot < shots; ++shot) {
    state.set_qubits_num(n);
    state.init_state();
    if (noisy) {
      // Built anew every shot: Pauli-map errors draw their gates on insertion.
      inserter->m_prog = QProg();
      inserter->reset_traversal_for_run();
      inserter->process_operations(operations, false);
      if (prepare_noisy)
        machine.process_operations(prepare_noisy(inserter->m_prog).operations(), false);
      else
        machine.process_operations(inserter->m_prog.m_nodes, false);  // flat already: no copy needed
    } else {
      machine.process_operations(operations, false);
    }
    result.store_measure_result();
  }
  // Only the last shot's state is kept: copying it every shot would cost a
  // pass over the amplitudes per shot. Without a shot there is no final
  // state, and an earlier run's must not pass for this program's.
  if (shots > 0)
    copy_state_vector(state, result.m_state_vector);
  else
    std::vector<std::complex<double>>().swap(result.m_state_vector);
}

// Walks `operations` over n qubits from |0...0> and fills the machine's
// result. A program whose measurements can all be deferred, noiseless or
// under read-out errors alone, is walked once and its shots' reports are
// sampled from the final state; anything else runs shot by shot, with an
// enabled model inserting its errors anew every shot. `prepare_noisy`, when
// given, turns each shot's noisy program into the one that is walked. The
// model is read where it is, through `noise`, by a walker of this run's own:
// a run started inside this one on the same thread (from a signal handler)
// has its own, and nothing of the run outlives it.
template <typename S>
void run_operations(RozudavState<S>& machine, const std::vector<QProgNode>& operations, size_t n, size_t shots,
                    const NoiseLookup& noise, QProg (*prepare_noisy)(const QProg&) = nullptr) {
  const bool noisy = noise.model().is_enabled();
  // A noisy run of no shots simulates nothing, read-out errors alone too.
  const bool at_once_noise = !noisy || (read_out_only(noise.model()) && shots > 0);
  machine.pre_process_operations(operations);
  if (noisy && at_once_noise) take_model_read_outs(machine, noise.model());

  QResult& result = machine.m_result;
  result.m_qubits.resize(n);
  for (size_t q = 0; q < n; ++q) result.m_qubits[q] = q;
  result.m_shots = 0;
  result.m_cbits.clear();
  result.m_counts.clear();

  if (machine.is_optimize_measure() && at_once_noise)
    run_at_once(machine, operations, n, shots, noisy ? &noise.model() : nullptr);
  else
    run_shot_by_shot(machine, operations, n, shots, noise, prepare_noisy);
}

}  // namespace Korvo3
