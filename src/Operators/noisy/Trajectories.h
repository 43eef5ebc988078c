#pragma once
// What the two trajectory roads share: their states, the team that runs
// their groups or branches, and each road's entry. Every draw is made on the
// calling thread, so the counts do not depend on the team.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "NoisyPlan.h"

namespace Korvo3::noisy::trajectories {

using State = QStateCPU<double>;

size_t state_bytes(size_t qubits);

double passes(const StepList& list);

int team_for(double work, size_t items, size_t qubits);
// The largest team team_for gives for states of `qubits`.
int team_bound(size_t qubits);

// Per-thread states, made where they are first used, or all at once.
class Workers {
 public:
  Workers(int threads, size_t qubits) : m_states(size_t(std::max(threads, 1))), m_qubits(qubits) {}
  State& at(int slot);
  // Every thread's state now: before the memory a road may do without is
  // taken, so that what it cannot do without is not left short by it.
  void make_all();

 private:
  std::vector<std::optional<State>> m_states;
  size_t m_qubits;
};

void load(State& state, const std::vector<cd>& amplitudes);

// Where every error's branches are fixed (FixedBranches.cpp).
std::vector<uint64_t> fixed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths);
// Where some error's branches are weighed on the state (BranchWalk.cpp).
std::vector<uint64_t> weighed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths);

}  // namespace Korvo3::noisy::trajectories
