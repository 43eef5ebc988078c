// The coupling graph: validation, distances, components and subgraph matching.

#include <algorithm>
#include <functional>
#include <numeric>
#include <queue>
#include <random>

#include <gtest/gtest.h>

#include "Transpiler/CouplingGraph.h"
#include "Transpiler/internal/Graph/CouplingGraph.h"
#include "Transpiler/TranspilationPass.h"

namespace {

using namespace Korvo3;
using EdgeList = std::vector<std::vector<int>>;

// Runs the steps that fill the distances, the adjacency and the largest component, which the
// constructor alone does not give a usable matcher. The unlimited budget keeps a slow machine from
// turning a match into a miss. An empty edge list returns before any of the steps.
DAG complete(const EdgeList& edges) {
  DAG graph(edges);
  graph.m_vf2_budget = Vf2Budget::unlimited();
  if (edges.empty()) return graph;
  graph.dijkstra();
  graph.generate_adj_mat();
  graph.largest_connected_component();
  return graph;
}

TEST(CouplingGraph, GapsInTheNumbering) {
  DAG graph = complete({{2, 5}});
  EXPECT_EQ(graph.m_nodes, (std::set<int>{2, 5}));
  // The tables are indexed by vertex number, so their size is the highest vertex plus one: 5 + 1 =
  // 6, though only two vertices exist. A wrong size stops the test before the rows are read.
  ASSERT_EQ(graph.m_adjacency.size(), 6u);
  EXPECT_TRUE(graph.m_adjacency[0].empty());
  EXPECT_EQ(graph.m_adjacency[2], std::vector<int>{5});
  // Numbers that no edge names still own a row: zero on the diagonal, unreachable everywhere else.
  for (int row : {0, 1, 3, 4})
    for (int col = 0; col < 6; ++col) EXPECT_EQ(graph.m_distance[row][col], row == col ? 0 : kUnreachable);
  EXPECT_EQ(graph.m_distance[2][5], 1);
  EXPECT_EQ(graph.m_largest_component, (std::vector<size_t>{2, 5}));
}

TEST(CouplingGraph, EdgeCasesOfAdjacencyAndComponents) {
  struct Case {
    EdgeList edges;
    std::vector<size_t> component;
  };
  // The component is compared in order, not as a set. Two components of equal size go to the one
  // with the lowest vertex, so {0, 1} wins over {2, 3}. In the last case the neighbours of 0 come
  // in edge order, 3 before 1, and are not sorted.
  const std::vector<Case> cases = {
      {{{0, 1}, {2, 3}}, {0, 1}},
      {{{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}},
      {{{2, 3}, {1, 2}, {0, 1}}, {0, 1, 2, 3}},
      {{{0, 3}, {0, 1}}, {0, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(complete(c.edges).m_largest_component, c.component);

  // A repeated edge stays twice in the adjacency list, so the list's length can exceed the number
  // of distinct neighbours. The distance is unaffected.
  DAG twice = complete({{0, 1}, {0, 1}});
  EXPECT_EQ(twice.m_adjacency[0], (std::vector<int>{1, 1}));
  EXPECT_EQ(twice.m_distance[0][1], 1);
  EXPECT_EQ(complete({{0, 1}, {1, 2}, {2, 3}}).m_distance[0][3], 3);
}

TEST(CouplingGraph, RefusesMalformedEdges) {
  // The text is compared whole, so changing the wording of a message means changing it here. The
  // vertex range is half open: 2047 draws only the complaint about the edge's length, while 2048
  // is refused as out of range.
  const std::vector<std::pair<EdgeList, std::string>> cases = {
      {{{0, 1}, {4}}, "coupling edge [4] needs exactly two vertices, it holds 1"},
      {{{0, 1}, {}}, "coupling edge [] needs exactly two vertices, it holds 0"},
      {{{0, 1, 2}}, "coupling edge [0, 1, 2] needs exactly two vertices, it holds 3"},
      {{{0, 2047, 99}}, "coupling edge [0, 2047, 99] needs exactly two vertices, it holds 3"},
      {{{0, 1}, {3, 3}}, "coupling edge [3, 3] joins vertex 3 to itself; an edge needs two distinct vertices"},
      {{{-1, 2}}, "coupling edge [-1, 2] names vertex -1 outside [0, 2048)"},
      {{{0, 2048}}, "coupling edge [0, 2048] names vertex 2048 outside [0, 2048)"},
      {{{0, 100000}}, "coupling edge [0, 100000] names vertex 100000 outside [0, 2048)"},
  };
  for (const auto& [edges, text] : cases) {
    try {
      // The constructor itself must throw; the line after it runs only when a malformed edge was
      // let through.
      DAG graph(edges);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // Members filled by hand meet the same check when the graph is completed,
  // and a refused completion leaves the graph as it was.
  DAG filled = complete({{0, 1}});
  // These are copies, so they keep the old tables for the comparison after the refused calls.
  const auto adjacency = filled.m_adjacency;
  const auto distance = filled.m_distance;
  // Writing to the member goes past the constructor's check, which leaves the two completion steps
  // to find the bad edge.
  filled.m_edges.push_back({1, 2, 3});
  EXPECT_THROW(filled.generate_adj_mat(), std::invalid_argument);
  EXPECT_THROW(filled.dijkstra(), std::invalid_argument);
  filled.m_edges.back() = {2, 2};
  EXPECT_THROW(filled.generate_adj_mat(), std::invalid_argument);
  EXPECT_THROW(filled.dijkstra(), std::invalid_argument);
  EXPECT_EQ(filled.m_adjacency, adjacency);
  EXPECT_EQ(filled.m_distance, distance);
}

// Needs max_vertex of at least 2, or the second remainder divides by zero. The offset from a runs
// from 1 to max_vertex - 1: with max_vertex 5, a = 4 and a draw of 3, b is (4 + 1 + 3) % 5 = 3.
// The same edge may come up more than once, in either direction.
EdgeList random_edges(std::mt19937_64& engine, int max_vertex, int count) {
  EdgeList edges;
  for (int i = 0; i < count; ++i) {
    const int a = int(engine() % uint64_t(max_vertex));
    const int b = (a + 1 + int(engine() % uint64_t(max_vertex - 1))) % max_vertex;  // never a itself
    edges.push_back({a, b});
  }
  return edges;
}

TEST(CouplingGraph, DistancesAndComponentsAgainstPlainAlgorithms) {
  // The raw engine output is taken by remainder, without a distribution, so the trials are the
  // same with every standard library.
  std::mt19937_64 engine(7);
  // The last trials are dense, so that most searches reach every vertex early.
  for (int trial = 0; trial < 60; ++trial) {
    const int max_vertex = 2 + int(engine() % 25);
    const EdgeList edges = random_edges(engine, max_vertex, 1 + int(engine() % (trial < 40 ? 30 : 300)));
    DAG graph = complete(edges);
    // This is the highest vertex drawn plus one, which can be less than max_vertex. Undrawn
    // numbers below it take part as isolated vertices.
    const size_t n = graph.m_adjacency.size();
    // Plain BFS over an adjacency matrix.
    std::vector<std::vector<bool>> adjacent(n, std::vector<bool>(n, false));
    for (const auto& e : edges) adjacent[size_t(e[0])][size_t(e[1])] = adjacent[size_t(e[1])][size_t(e[0])] = true;
    for (size_t s = 0; s < n; ++s) {
      // The distance also marks a vertex as visited: only unreachable ones are entered. Each edge
      // weighs one, so the first visit already gives the shortest distance.
      std::vector<int> d(n, kUnreachable);
      std::queue<size_t> queue;
      d[s] = 0;
      queue.push(s);
      while (!queue.empty()) {
        const size_t u = queue.front();
        queue.pop();
        for (size_t v = 0; v < n; ++v)
          if (adjacent[u][v] && d[v] == kUnreachable) d[v] = d[u] + 1, queue.push(v);
      }
      EXPECT_EQ(graph.m_distance[s], d) << "trial " << trial;
    }
    // Union-find components: the largest (lowest smallest vertex on ties).
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the parents to the root and points each vertex on the way straight at it. The lambda
    // is held in a std::function so that it can call itself.
    std::function<size_t(size_t)> find = [&](size_t x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
    for (const auto& e : edges) parent[find(size_t(e[0]))] = find(size_t(e[1]));
    std::map<size_t, std::set<size_t>> members;
    for (size_t v = 0; v < n; ++v) members[find(v)].insert(v);
    // Which vertex ends up as root depends on the edge order, so ties are settled by the smallest
    // member and not by the map's key. Each trial has at least one edge, so an isolated vertex
    // never wins.
    std::set<size_t> best;
    size_t best_min = SIZE_MAX;
    for (const auto& [root, set] : members)
      if (set.size() > best.size() || (set.size() == best.size() && *set.begin() < best_min))
        best = set, best_min = *set.begin();
    const auto& found = graph.m_largest_component;
    // Compared as sets, since union-find knows nothing of the order in which the graph lists its
    // component.
    EXPECT_EQ(std::set<size_t>(found.begin(), found.end()), best) << "trial " << trial;
  }
}

using Pattern = InteractionSets;

// Enters each edge in both directions, which the brute-force search relies on. A vertex without
// edges keeps an empty set and still needs a place of its own.
Pattern pattern_of(size_t n, const std::vector<std::pair<int, int>>& edges) {
  Pattern p(n);
  for (auto [a, b] : edges) p[size_t(a)].insert(b), p[size_t(b)].insert(a);
  return p;
}

// Exhaustive search over injective maps from the pattern into the graph's vertices.
bool embeds_by_brute_force(const Pattern& pattern, const DAG& graph) {
  // Only vertices named by an edge are candidates, so gaps in the numbering are never used as
  // images.
  const std::vector<int> vertices(graph.m_nodes.begin(), graph.m_nodes.end());
  std::vector<int> image(pattern.size(), -1);
  std::vector<bool> taken(vertices.size(), false);
  // Places pattern vertex u on each free graph vertex in turn and recurses, so an empty pattern
  // succeeds at once. Only the pattern's edges are checked; further edges between the chosen graph
  // vertices do no harm.
  std::function<bool(size_t)> place = [&](size_t u) {
    if (u == pattern.size()) return true;
    for (size_t k = 0; k < vertices.size(); ++k) {
      if (taken[k]) continue;
      bool fits = true;
      // Neighbours above u have no image yet. Their edge to u is checked when they are placed,
      // because the pattern is symmetric.
      for (int w : pattern[u])
        if (size_t(w) < u) {
          const auto& list = graph.m_adjacency[size_t(vertices[k])];
          fits = fits && std::find(list.begin(), list.end(), image[size_t(w)]) != list.end();
        }
      if (!fits) continue;
      taken[k] = true;
      image[u] = vertices[k];
      if (place(u + 1)) return true;
      // Frees the vertex for the next attempt. The image needs no reset, as it is overwritten
      // before a deeper call reads it.
      taken[k] = false;
    }
    return false;
  };
  return place(0);
}

EdgeList heavy_hex_piece() {
  // Two hexagons sharing an edge, with a bridge qubit on each long side.
  return {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {3, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 4}};
}

TEST(CouplingGraph, MatcherAgreesWithBruteForce) {
  std::mt19937_64 engine(11);
  std::vector<EdgeList> graphs = {generate_topology(8, "linear"), generate_topology(3, "square"),
                                  heavy_hex_piece(), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}};
  for (int i = 0; i < 8; ++i) graphs.push_back(random_edges(engine, 10, 4 + int(engine() % 14)));
  int present = 0, absent = 0;
  for (const auto& edges : graphs) {
    DAG graph = complete(edges);
    for (int trial = 0; trial < 25; ++trial) {
      // Patterns have 1 to 7 vertices, small enough for the exhaustive search, and each pair is
      // joined with a chance of about one in three.
      const size_t n = 1 + engine() % 7;
      std::vector<std::pair<int, int>> pattern_edges;
      for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
          if (engine() % 3 == 0) pattern_edges.emplace_back(int(a), int(b));
      const Pattern pattern = pattern_of(n, pattern_edges);
      const auto found = graph.vf2_subgraph_isomorphism(pattern);
      EXPECT_EQ(found.has_value(), embeds_by_brute_force(pattern, graph));
      if (!found) {
        ++absent;
        continue;
      }
      ++present;
      std::set<int> used;
      for (size_t u = 0; u < n; ++u) {
        const int v = found->at(int(u));
        EXPECT_TRUE(graph.m_nodes.count(v));
        // The insertion fails when a graph vertex was already used, so this checks that no two
        // pattern vertices share an image.
        EXPECT_TRUE(used.insert(v).second);
      }
      // Distance 1 means the two images are joined by an edge of the graph.
      for (auto [a, b] : pattern_edges) EXPECT_EQ(graph.m_distance[size_t(found->at(a))][size_t(found->at(b))], 1);
    }
  }
  // Both outcomes must occur often enough; otherwise a matcher that gives one fixed answer could
  // pass the comparison.
  EXPECT_GT(present, 20);
  EXPECT_GT(absent, 20);
}

TEST(CouplingGraph, MatcherEdgeCases) {
  const Pattern triangle = pattern_of(3, {{0, 1}, {1, 2}, {0, 2}});
  // In a ring of four each vertex has the two neighbours a triangle asks for, so degrees alone
  // cannot rule the match out.
  EXPECT_FALSE(complete({{0, 1}, {1, 2}, {2, 3}, {3, 0}}).vf2_subgraph_isomorphism(triangle));
  const auto on_tail = complete({{0, 1}, {1, 2}, {2, 0}, {2, 3}}).vf2_subgraph_isomorphism(triangle);
  ASSERT_TRUE(on_tail);
  EXPECT_EQ(*on_tail, (QubitLayout{{0, 0}, {1, 1}, {2, 2}}));
  const auto pair = complete({{0, 1}, {1, 2}}).vf2_subgraph_isomorphism(pattern_of(2, {{0, 1}}));
  EXPECT_EQ(*pair, (QubitLayout{{0, 0}, {1, 1}}));

  // An empty pattern gives a layout that is present but holds nothing, which is different from no
  // match.
  EXPECT_EQ(complete({{0, 1}}).vf2_subgraph_isomorphism({})->size(), 0u);
  EXPECT_FALSE(complete({{0, 1}}).vf2_subgraph_isomorphism(Pattern(3)));
  // The centre of the star needs three neighbours, and a vertex on a line has at most two.
  EXPECT_FALSE(complete(generate_topology(5, "linear")).vf2_subgraph_isomorphism(pattern_of(4, {{0, 1}, {0, 2}, {0, 3}})));
  // Built without the completion steps, so even a single lone qubit finds no place.
  DAG bare({{0, 1}});
  EXPECT_FALSE(bare.vf2_subgraph_isomorphism(Pattern(1)));
  // Duplicate edges pass the degree test, then fail the adjacency test.
  EXPECT_FALSE(complete({{0, 1}, {0, 1}}).vf2_subgraph_isomorphism(pattern_of(3, {{0, 1}, {0, 2}})));
  // The pattern has one vertex, yet its set names vertex 5. That is refused as malformed instead
  // of being reported as no match.
  EXPECT_THROW(complete({{0, 1}}).vf2_subgraph_isomorphism({{5}}), std::invalid_argument);
  // Twelve lone qubits never fit ten vertices; answered without a search.
  DAG ten = complete(generate_topology(10, "linear"));
  EXPECT_FALSE(ten.vf2_subgraph_isomorphism(Pattern(12)));
  EXPECT_EQ(ten.m_vf2_steps, 0u);
  // Gaps in the numbering are no device qubits.
  const auto placed = complete({{2, 5}}).vf2_subgraph_isomorphism(Pattern(2));
  EXPECT_EQ(*placed, (QubitLayout{{0, 2}, {1, 5}}));
}

TEST(CouplingGraph, BudgetEndsTheSearch) {
  // A 5-clique never fits a grid, and proving it takes many steps.
  Pattern clique(5);
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      if (a != b) clique[size_t(a)].insert(b);
  DAG grid = complete(generate_topology(16, "square"));
  grid.m_vf2_budget = Vf2Budget::steps(2);
  // A search that runs out of steps returns the same empty result as a pattern that does not fit.
  // The same pattern is found below with a limit of 4, so the limit itself is still allowed.
  EXPECT_FALSE(grid.vf2_subgraph_isomorphism(pattern_of(3, {{0, 1}, {1, 2}})));  // needs 4 steps
  grid.m_vf2_budget = Vf2Budget::steps(4);
  EXPECT_TRUE(grid.vf2_subgraph_isomorphism(pattern_of(3, {{0, 1}, {1, 2}})));
  grid.m_vf2_budget = Vf2Budget{std::chrono::nanoseconds{1}, 0};
  EXPECT_FALSE(grid.vf2_subgraph_isomorphism(clique));
  // The default is shared by graphs constructed later, so the old value is kept and put back
  // before the last check, which expects a time limit of 2 ms.
  const Vf2Budget previous = internal::set_default_vf2_budget(Vf2Budget::steps(3));
  // A graph takes its budget from the default when it is constructed, so the new one starts with 3
  // steps.
  EXPECT_EQ(DAG({{0, 1}}).m_vf2_budget.step_limit, 3u);
  internal::set_default_vf2_budget(previous);
  EXPECT_EQ(DAG().m_vf2_budget.time_limit, std::chrono::nanoseconds{2'000'000});
}

}  // namespace
