#pragma once
// The roads of a noisy measured expectation value after a plan was made: an
// exact one through the density matrix, and trajectories that share their
// work. Each returns, per term, how many of `shots` read an odd parity: a
// count drawn from the same distribution as the shot-by-shot run's.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "NoisyPlan.h"

namespace Korvo3::noisy {

enum class Road { shot_by_shot, density_matrix, trajectories };

// The cheaper road for the plan, by the passes over amplitudes each would
// make; shot_by_shot where neither can stand in for the shot-by-shot run
// (channels that do not keep the trace, read-out matrices it refuses).
Road choose_road(const NoisyPlan& plan, size_t shots);

// The bytes a road may take for its states when it would take `wanted`:
// half of what the process may still allocate (its address-space and cgroup
// limits, the machine's available memory), and at least 64 MB; the memory
// is read only for more than that.
size_t road_room(size_t wanted);

// Whether the density matrix (16 4^n bytes) fits the room of a road.
bool density_fits(size_t qubits);

std::vector<uint64_t> odd_counts_by_density(const NoisyPlan& plan, size_t shots);
// `paths`, where given, receives how many final states the road made (one
// per term and distinct sequence of branches that some shot of it took).
std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots, uint64_t* paths = nullptr);

}  // namespace Korvo3::noisy
