#pragma once
// A walk's steps on a state larger than a cache block: gates and matrices on
// the block's qubits wait, and go in one pass over the state, a block at a
// time, with the next weight the walk reads (or when the state is read,
// copied or left). On smaller states every step goes at once. The state is
// the same to the bit either way; only the passes over memory differ.

#include <cstddef>
#include <deque>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/internal/BlockRun.h"
#include "NoisyPlan.h"

namespace Korvo3::noisy {

class PendingSteps {
 public:
  void gate(QStateCPU<double>& state, const GateStep& gate);
  // A matrix on one or more targets, no controls; `matrix` is copied.
  void matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const Matrix& matrix);
  // A matrix that outlives the walk (the plan's).
  void lasting_matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const Matrix& matrix);
  // |K psi|^2 after every waiting step, as branch_weight gives it.
  double weight(QStateCPU<double>& state, const std::vector<size_t>& qubits, const Matrix& k);
  // Applies every waiting step: before the state is read, copied or replaced.
  void flush(QStateCPU<double>& state);

 private:
  bool defer(const QStateCPU<double>& state, const engine::BlockGate& gate);

  std::vector<engine::BlockGate> m_gates;
  std::deque<Matrix> m_owned;  // copies the waiting gates point to
};

}  // namespace Korvo3::noisy
