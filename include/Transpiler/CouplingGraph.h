#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Korvo3 {

// Coupling vertices the subgraph matcher can mark as taken; edge lists naming
// a vertex at or above it are refused.
inline constexpr int kMaxCouplingVertices = 2048;

// Largest int: the distance of a pair that no path joins.
inline constexpr int kUnreachable = 2147483647;

// Limits of one subgraph search. A zero limit means none, so that tests can
// make layouts independent of machine speed.
struct Vf2Budget {
  std::chrono::nanoseconds time_limit{2'000'000};
  uint64_t step_limit = 0;

  static Vf2Budget unlimited() { return {std::chrono::nanoseconds{0}, 0}; }
  static Vf2Budget steps(uint64_t count) { return {std::chrono::nanoseconds{0}, count}; }
};

// State of one subgraph search: the coupling vertex of each pattern vertex
// (-1 while unmapped) and the coupling vertices already taken.
struct MatchState {
  std::vector<int> mapping;
  std::bitset<kMaxCouplingVertices> used;
};

using QubitLayout = std::unordered_map<int, int>;
// Entry u: the neighbours of pattern vertex u, each below the pattern's size.
using InteractionSets = std::vector<std::set<int>>;

// The device's undirected qubit coupling graph.
class DAG {
 public:
  std::vector<std::vector<int>> m_adjacency;
  std::set<int> m_nodes;
  std::vector<std::vector<int>> m_edges;
  std::vector<std::vector<int>> m_distance;
  std::vector<size_t> m_largest_component;
  // Measured on a steady clock, so that a wall-clock jump neither ends nor
  // unbounds a search.
  std::chrono::steady_clock::time_point m_vf2_start{};
  // The default budget at construction (internal::set_default_vf2_budget).
  Vf2Budget m_vf2_budget;
  uint64_t m_vf2_steps = 0;

  DAG();
  // Every edge needs two ends in [0, kMaxCouplingVertices); a bad edge raises
  // std::invalid_argument naming it, before anything is stored.
  explicit DAG(const std::vector<std::vector<int>>& edges);

  void generate_adj_mat();
  // All-pairs hop distances (breadth-first search from every vertex).
  void dijkstra();
  void largest_connected_component();

  std::optional<QubitLayout> vf2_subgraph_isomorphism(const InteractionSets& pattern);
  std::optional<QubitLayout> vf2_match(const InteractionSets& pattern, MatchState& state, int depth);
  bool is_feasible(int pattern_vertex, int candidate, const InteractionSets& pattern,
                   const MatchState& state) const;

 private:
  int vertex_count() const;
  bool budget_spent();
  bool is_candidate_vertex(int vertex) const;
  size_t candidate_vertex_count() const;
};

}  // namespace Korvo3
