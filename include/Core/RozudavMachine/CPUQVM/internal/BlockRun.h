#pragma once
// Runs of one- and two-qubit gates on the low qubits of a large state, applied
// a cache-sized block at a time: each block takes every gate of the run while
// it sits in the cache, where gate by gate each gate would stream the whole
// state from memory. Every amplitude goes through the same arithmetic as gate
// by gate, so the state comes out the same to the bit.

#include <complex>
#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3::engine {

// A block holds 2^kBlockQubits amplitudes (512 KB of double amplitudes); a
// run's gates and weight all lie on qubits below it.
inline constexpr size_t kBlockQubits = 15;

// One gate of a run, as QStateCPU's one- and two-qubit gates take it.
struct BlockGate {
  std::vector<size_t> targets;   // one or two
  std::vector<size_t> controls;
  const std::vector<std::complex<double>>* matrix;
  bool dagger;
  GateType type;
};

// Whether a gate, or a weight on `weight_qubits`, may join a run on a state
// of `qubits` qubits: blocks pay from states of more than one block, and a
// gate joins where QStateCPU would apply it (a supported kind, a matrix of
// the kind's size where it reads one).
bool gate_fits_block_run(size_t qubits, const BlockGate& gate);
bool weight_fits_block_run(size_t qubits, const std::vector<size_t>& weight_qubits);

// Applies `gates` in order to the state of `qubits` qubits at `amps` (each
// fitting the run); then, where `weight` is given, returns |M psi|^2 of the
// matrix `weight` on `weight_qubits` (fitting too) as QStateCPU's
// get_expectation_value returns it, read while each block is in the cache
// (0 where none is given).
double run_in_blocks(std::complex<double>* amps, size_t qubits, const std::vector<BlockGate>& gates,
                     const std::vector<size_t>& weight_qubits, const std::vector<std::complex<double>>* weight);

}  // namespace Korvo3::engine
