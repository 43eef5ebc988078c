#pragma once
// The roads of a noisy measured expectation value after a plan was made: an
// exact one through the density matrix, and trajectories that share their
// work. Each returns, per term, how many of `shots` read an odd parity: a
// count drawn from the same distribution as the shot-by-shot run's.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "NoisyPlan.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3::noisy {

enum class Road { shot_by_shot, density_matrix, trajectories };

// Channels on at most this many qubits act on rho through their
// superoperator (16^k entries on 2k of rho's qubits) in one pass; wider ones
// operator by operator, on two more matrices of rho's size.
inline constexpr size_t kSuperoperatorQubits = 4;

// The cheaper road for the plan, by the passes over amplitudes each would
// make; shot_by_shot where neither can stand in for the shot-by-shot run
// (channels that do not keep the trace, read-out matrices it refuses). Not
// the density matrix where a noise node acts on more than
// kSuperoperatorQubits qubits.
Road choose_road(const NoisyPlan& plan, size_t shots);

// What a road may take whatever the memory left: the room of the roads
// before they read it, and the most they need below 12 qubits, so that
// small calls read no file.
inline constexpr size_t kAlwaysRoom = size_t{64} << 20;

// The bytes a road may take for its states when it would take `wanted`:
// half of what the process may still allocate (its address-space and cgroup
// limits, the machine's available memory), and at least kAlwaysRoom; the
// memory is read only for more than that. Read once, where the road starts:
// a bound on what it takes, not a promise that it is there when it does
// (RoomNow).
size_t road_room(size_t wanted);

// Whether the density matrix (16 4^n bytes) fits the room of a road.
bool density_fits(size_t qubits);

// The memory a road can still take, asked of the process's memory account
// each time it takes some: roads that run at once each see what the others
// were granted, in one process or in several under one limited cgroup, by
// then, where the room read at their start was the same for all. Asking from
// several threads at once is safe.
class RoomNow {
 public:
  // Whether `bytes` more, allocated and written now, leave at least `spare`
  // of what the process may still take; where they do, `held` holds them,
  // published to the other processes of a limited cgroup as ask_held
  // publishes (AllocationRefused.h), until the caller has written them: a
  // kept state is copied whole, with no stretch checked.
  static bool fits(size_t bytes, size_t spare, HeldAsk& held);
};

// Whether the `count`-th state (from 1) of `bytes` that a road keeps, about
// to be written, fits, leaving `spare` (RoomNow::fits; `held` as there).
// States of 4 MiB or more are asked one by one, the first too: runs started
// together, in threads or processes, each take the room that is left.
// Smaller ones are asked 4 MiB of them at a time, at the first of each
// group, past the first kUnaskedGroups groups: a small call reads nothing,
// and asking costs little beside writing them.
inline constexpr size_t kUnaskedGroups = 4;
bool keep_fits(size_t bytes, size_t count, size_t spare, HeldAsk& held);

// What a road leaves when it takes memory it may do without: what it and
// other roads take meanwhile, each thread a state or so of `state_bytes`
// between reading what is left and writing what it took, and what the
// process allocates besides.
size_t road_spare(size_t state_bytes, int threads);

// rho after the plan's circuit, the terms' changes of basis left out, as
// the channels leave it (not normalised): entry (r, c) at index r 2^n + c of
// a state of 2n qubits. Nothing where it no longer fits the memory when it
// is allocated. A noise node on more than kSuperoperatorQubits qubits takes
// two more matrices of rho's size while it acts.
std::optional<QStateCPU<double>> final_density(const NoisyPlan& plan);

// Nothing where rho no longer fits the memory when it is allocated: the
// trajectories then run, with the same draws as where they were chosen.
std::optional<std::vector<uint64_t>> odd_counts_by_density(const NoisyPlan& plan, size_t shots);
// `paths`, where given, receives how many final states the road made (one
// per term and distinct sequence of branches that some shot of it took).
std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots, uint64_t* paths = nullptr);

}  // namespace Korvo3::noisy
