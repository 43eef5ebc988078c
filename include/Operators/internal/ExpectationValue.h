#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Operators/ExpectationValue.h"

namespace Korvo3 {

namespace internal {
// The warning of a measured expectation value of a program without
// measurements (which is then measured whole), given before the shots run.
const std::string& no_measurements_warning();

// C++-only hook for tests: the measured evaluation of expval_pauli_operator
// whatever the model, so that it can be checked without noise (an empty model
// samples the noiseless program). Every measured term's run reads the model
// itself, which must not change during the call.
double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                                     const std::string& backend);
// The same reading the model through a lookup made once for several calls.
double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots,
                                     const NoiseLookup& noise, const std::string& backend);

// The roads of a noisy measured expectation value on the CPU: the one the
// cost picks, the run of every shot through the machine, the density
// matrix, and trajectories that share their work.
enum class NoisyRoad { automatic, shot_by_shot, density_matrix, trajectories };

// Tests only: per term of `op` in its order, how many of `shots` read an odd
// parity of the term's bits, by `road` (0 for identity terms). A road that
// cannot stand in for the shot-by-shot run for this model throws
// std::invalid_argument. `paths`, where given, receives how many final
// states the trajectories made (one per term and distinct sequence of
// branches its shots took; 0 on the other roads). The density matrix chosen
// by the cost gives way to the trajectories where it no longer fits the
// memory when it is allocated, as in a run; asked for, it throws.
std::vector<uint64_t> noisy_odd_counts(const QProg& prog, const PauliOperator& op, size_t shots,
                                       const NoiseModel& model, NoisyRoad road, uint64_t* paths = nullptr);
}  // namespace internal

}  // namespace Korvo3
