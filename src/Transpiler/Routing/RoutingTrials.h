#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "RoutingInputs.h"
#include "Transpiler/RoutingPass.h"

namespace Korvo3 {

// How one routing trial starts: where its qubits are placed before the
// layout is refined, how its runs go, and which gates refine the layout.
struct TrialPlan {
  size_t start;   // 0 for the component's vertices in order, 1 reversed, else a random placement
  bool mirror;    // runs trade a gate's qubits after it where that helps (RoutingPass::sabre_mapping)
  size_t draws;   // the index the trial's placement and search draw from
  bool opening;   // the layout is refined on the opening gates alone (kOpeningGatesPerQubit)
  bool carried;   // routed to the end whatever its first stages cost (the level below's trials)
};

// Two-qubit gates per used qubit that refine an opening-gates layout: past
// them a routed mapping has moved away from its start, so the later gates
// say little about where the qubits should begin, and a refinement on them
// costs a run of the whole circuit.
inline constexpr size_t kOpeningGatesPerQubit = 2;

// The trials a level runs. Up to level 1 with any search but "decay", two
// (the vertices in order and reversed), and level 2 eight; with "decay" (the
// device entry's search from level 1) level 1 runs six and level 2 thirty-two,
// at most eight from a circuit of `large` size.
size_t trials_for_level(int level, const std::string& method, bool large);

TrialPlan plan_of_trial(int level, size_t trial, const std::string& method);

// Level 2 with "decay" routes the kept trial's start again this many times,
// each run drawing its own choices between SWAPs of equal cost.
size_t reroutes_for(int level, const std::string& method);

// Level 2 with "decay" routes its trials' final runs a quarter of the
// two-qubit gates at a time; after each of the first three quarters, of the
// trials not carried, the half whose CNOTs so far plus kAheadWeight per SWAP
// step their waiting gates still need are least go on. Over 121 seeded
// layered circuits three, four and five stages kept trials as good on
// average; each more stage saves about 3% of the time.
inline constexpr size_t kRouteStages = 4;
inline constexpr double kAheadWeight = 1.5;
bool routes_in_stages(int level, const std::string& method);

// The searches draw from engines seeded by what they route (the pairs of the
// two-qubit gates in order, the coupling graph, the method): the same input
// is routed the same way on every call, and one-qubit gates, which the
// searches never look at, leave the routing as it is.
uint64_t input_seed(const TwoQubitGateList& two_qubit_gates, const DAG& coupling, const std::string& method);
uint64_t trial_seed(uint64_t seed, size_t trial);

// What decides between trials: the CNOTs the routed circuit is expected to
// translate into, then SWAPs, then depth, then the trial's index.
struct TrialScore {
  size_t cnots;
  size_t swaps;
  size_t depth;
  size_t trial;
  bool operator<(const TrialScore& other) const {
    return std::tie(cnots, swaps, depth, trial) < std::tie(other.cnots, other.swaps, other.depth, other.trial);
  }
};

namespace routing {

// The score of a trial from its record over `pieces`: runs of gates on one
// pair count three CNOTs at most when `merged_runs` (level 1 on).
TrialScore score_of_records(const PieceRecords& records, const std::vector<Piece>& pieces, const DAG& coupling,
                            bool merged_runs, size_t trial);

}  // namespace routing

}  // namespace Korvo3
