#pragma once
// Applying a plan's steps to a state vector, as the machine's walk applies
// the same gates: the same kernels with the same matrices.

#include <cstddef>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "NoisyPlan.h"

namespace Korvo3::noisy {

void apply_gate_step(QStateCPU<double>& state, const GateStep& gate);
// A matrix on any number of targets, bit k of its index on targets[k].
void apply_matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const Matrix& matrix);

}  // namespace Korvo3::noisy
