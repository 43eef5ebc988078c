#include "RoutingTrials.h"

#include <algorithm>
#include <iterator>

namespace Korvo3 {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// A splitmix64 step: neighbouring inputs give unrelated outputs.
uint64_t scramble(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

constexpr size_t kLevelOneTrials = 6;

}  // namespace

size_t trials_for_level(int level, const std::string& method, bool large) {
  if (method != "decay") return level >= 2 ? 8 : 2;
  if (level < 2) return kLevelOneTrials;
  return large ? 8 : 32;
}

// Level 1's trials: the vertices in order and reversed, each refined on
// every gate as ever, then four random placements refined on the opening
// gates. Level 2 begins with the same six, so that it keeps the better of
// theirs and its own, then adds the two ordered starts with runs that trade
// qubits, then random placements with such runs.
TrialPlan plan_of_trial(int level, size_t trial, const std::string& method) {
  if (method != "decay" || level < 1) return {std::min<size_t>(trial, 2), false, trial, false, false};
  if (trial < 2) return {trial, false, trial, false, true};
  if (trial < kLevelOneTrials) return {2, false, trial, true, true};
  if (trial < kLevelOneTrials + 2) return {trial - kLevelOneTrials, true, trial, true, false};
  return {2, true, trial, true, false};
}

size_t reroutes_for(int level, const std::string& method) { return level >= 2 && method == "decay" ? 8 : 0; }

bool routes_in_stages(int level, const std::string& method) { return level >= 2 && method == "decay"; }

uint64_t input_seed(const TwoQubitGateList& two_qubit_gates, const DAG& coupling, const std::string& method) {
  uint64_t h = scramble(two_qubit_gates.size());
  for (const auto& entry : two_qubit_gates) h = mix(mix(h, entry[0]), entry[1]);
  for (size_t node = 0; node < coupling.m_adjacency.size(); ++node)
    for (int next : coupling.m_adjacency[node]) h = mix(h, (uint64_t(node) << 32) | uint32_t(next));
  for (char c : method) h = mix(h, static_cast<unsigned char>(c));
  return scramble(h);
}

uint64_t trial_seed(uint64_t seed, size_t trial) { return scramble(seed ^ scramble(trial + 1)); }

}  // namespace Korvo3
