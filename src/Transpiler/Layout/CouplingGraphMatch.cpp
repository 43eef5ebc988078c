/*
 * Backtracking search that places each pattern vertex on its own coupling vertex so that every
 * pattern edge lands on a coupling edge. The entry point checks the pattern, restarts the clock
 * and step count held in the DAG, then recurses one pattern vertex per level. Mapping and used set
 * travel in one MatchState shared by all levels. An empty result means either that no placement
 * exists or that the budget ran out.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/CouplingGraph.h"
#include "Transpiler/internal/Graph/CouplingGraph.h"

namespace Korvo3 {

namespace {

std::atomic<int64_t> default_time_limit{2'000'000};
std::atomic<uint64_t> default_step_limit{0};

void check_pattern(const InteractionSets& pattern) {
  const int size = static_cast<int>(pattern.size());
  for (size_t u = 0; u < pattern.size(); ++u)
    for (int w : pattern[u])
      if (w < 0 || w >= size)
        throw std::invalid_argument(
            fmt::format("pattern vertex {} names neighbour {} outside [0, {})", u, w, size));
}

}  // namespace

namespace internal {

// Returns the budget it replaces, so a caller can restore it afterwards.
Vf2Budget set_default_vf2_budget(const Vf2Budget& budget) {
  Vf2Budget previous = default_vf2_budget();
  default_time_limit = budget.time_limit.count();
  default_step_limit = budget.step_limit;
  return previous;
}

Vf2Budget default_vf2_budget() {
  return {std::chrono::nanoseconds{default_time_limit.load()}, default_step_limit.load()};
}

}  // namespace internal

std::optional<QubitLayout> DAG::vf2_subgraph_isomorphism(const InteractionSets& pattern) {
  check_pattern(pattern);
  m_vf2_start = std::chrono::steady_clock::now();
  m_vf2_steps = 0;
  // More pattern vertices than coupling vertices cannot be placed apart; the
  // search would only prove it the slow way.
  if (pattern.size() > candidate_vertex_count()) return std::nullopt;
  MatchState state;
  state.mapping.assign(pattern.size(), -1);
  return vf2_match(pattern, state, 0);
}

// Counts one step per vf2_match call. A limit of zero switches that check off; with a step limit
// of 3, the fourth call is the first refused.
bool DAG::budget_spent() {
  ++m_vf2_steps;
  if (m_vf2_budget.step_limit != 0 && m_vf2_steps > m_vf2_budget.step_limit) return true;
  if (m_vf2_budget.time_limit.count() > 0 &&
      std::chrono::steady_clock::now() - m_vf2_start >= m_vf2_budget.time_limit)
    return true;
  return false;
}

// With 5 adjacency rows and nodes {0, 2, 7}, the count is 2, since 7 has no row to match against.
size_t DAG::candidate_vertex_count() const {
  if (m_nodes.empty()) return m_adjacency.size();
  const auto beyond = m_nodes.lower_bound(static_cast<int>(std::min<size_t>(m_adjacency.size(), kUnreachable)));
  return static_cast<size_t>(std::distance(m_nodes.begin(), beyond));
}

bool DAG::is_candidate_vertex(int vertex) const {
  // Numbers that no edge names (gaps in the numbering) are not device qubits.
  return m_nodes.empty() || m_nodes.count(vertex) != 0;
}

std::optional<QubitLayout> DAG::vf2_match(const InteractionSets& pattern, MatchState& state, int depth) {
  if (budget_spent()) return std::nullopt;
  const int n = static_cast<int>(pattern.size());
  // An empty pattern arrives here at depth 0 and yields an empty layout, which still counts as
  // found.
  if (depth == n) {
    QubitLayout result;
    for (int i = 0; i < n; ++i) result.emplace(i, state.mapping[static_cast<size_t>(i)]);
    return result;
  }
  const auto first_unmapped = std::find(state.mapping.begin(), state.mapping.end(), -1);
  const int u = static_cast<int>(first_unmapped - state.mapping.begin());
  const int candidates = static_cast<int>(m_adjacency.size());
  for (int v = 0; v < candidates; ++v) {
    // The range test keeps test() from throwing, so a high vertex raises only once it proves
    // feasible and set() is reached.
    if (v < kMaxCouplingVertices && state.used.test(static_cast<size_t>(v))) continue;
    if (!is_candidate_vertex(v) || !is_feasible(u, v, pattern, state)) continue;
    state.mapping[static_cast<size_t>(u)] = v;
    state.used.set(static_cast<size_t>(v));  // raises std::out_of_range beyond the matcher's limit
    auto found = vf2_match(pattern, state, depth + 1);
    if (found) return found;
    // Both records must be undone together, or the next candidate would be judged against a
    // placement already given up.
    state.mapping[static_cast<size_t>(u)] = -1;
    state.used.reset(static_cast<size_t>(v));
  }
  return std::nullopt;
}

bool DAG::is_feasible(int pattern_vertex, int candidate, const InteractionSets& pattern,
                      const MatchState& state) const {
  const auto& neighbours = pattern.at(static_cast<size_t>(pattern_vertex));
  const auto& adjacent = m_adjacency.at(static_cast<size_t>(candidate));
  if (neighbours.size() > adjacent.size()) return false;
  for (int w : neighbours) {
    const int image = state.mapping.at(static_cast<size_t>(w));
    // An unplaced neighbour is checked when its own turn comes, which relies on the pattern
    // listing each edge from both ends. Extra coupling edges between images are allowed.
    if (image == -1) continue;
    if (std::find(adjacent.begin(), adjacent.end(), image) == adjacent.end()) return false;
  }
  return true;
}

}  // namespace Korvo3
