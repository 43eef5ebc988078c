// Trajectories that share their work: the road of fixed branches
// (FixedBranches.cpp) or the branch walk (BranchWalk.cpp), and what both use.

#include <omp.h>

#include <algorithm>

#include "NoisyRoads.h"
#include "Trajectories.h"

namespace Korvo3::noisy {
namespace trajectories {
namespace {

// The states of a team's threads beyond the first take at most this much
// memory: above it a state is large enough for the kernels' own teams.
constexpr size_t kTeamStateBytes = size_t{64} << 20;

// A team is opened from this many amplitude passes in all.
constexpr double kTeamWork = double(1 << 18);

}  // namespace

size_t state_bytes(size_t qubits) { return size_t{16} << qubits; }

double passes(const StepList& list) { return double(list.steps.size()); }

int team_bound(size_t qubits) {
  const int wanted = std::max(1, omp_get_max_threads());
  if (qubits >= 40 || state_bytes(qubits) * size_t(wanted) > kTeamStateBytes) return 1;
  return wanted;
}

int team_for(double work, size_t items, size_t qubits) {
  const int wanted = team_bound(qubits);
  if (wanted == 1 || work < kTeamWork || items < 2 * size_t(wanted)) return 1;
  return wanted;
}

State& Workers::at(int slot) {
  std::optional<State>& s = m_states[size_t(slot)];
  if (!s) {
    s.emplace();
    s->set_qubits_num(m_qubits);
    s->init_state();
  }
  return *s;
}

void Workers::make_all() {
  for (size_t slot = 0; slot < m_states.size(); ++slot) at(int(slot));
}

void load(State& state, const std::vector<cd>& amplitudes) {
  std::copy(amplitudes.begin(), amplitudes.end(), state.current_state().begin());
}

}  // namespace trajectories

std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  return plan.all_fixed ? trajectories::fixed_branches(plan, shots, paths)
                        : trajectories::weighed_branches(plan, shots, paths);
}

}  // namespace Korvo3::noisy
