#include "Transpiler/CouplingGraph.h"
#include "Transpiler/internal/Graph/CouplingGraph.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace Korvo3 {

namespace {

std::string edge_text(const std::vector<int>& edge) {
  std::string text = "[";
  for (size_t i = 0; i < edge.size(); ++i) text += (i ? ", " : "") + std::to_string(edge[i]);
  return text + "]";
}

// An edge joins exactly two distinct vertices: a third entry would be silently
// ignored, and a loop offers no qubit pair a two-qubit gate could act on.
void check_edge(const std::vector<int>& edge) {
  if (edge.size() != 2)
    throw std::invalid_argument(
        fmt::format("coupling edge {} needs exactly two vertices, it holds {}", edge_text(edge), edge.size()));
  for (size_t end = 0; end < 2; ++end)
    if (edge[end] < 0 || edge[end] >= kMaxCouplingVertices)
      throw std::invalid_argument(fmt::format("coupling edge {} names vertex {} outside [0, {})",
                                              edge_text(edge), edge[end], kMaxCouplingVertices));
  if (edge[0] == edge[1])
    throw std::invalid_argument(
        fmt::format("coupling edge {} joins vertex {} to itself; an edge needs two distinct vertices",
                    edge_text(edge), edge[0]));
}

}  // namespace

DAG::DAG() : m_vf2_budget(internal::default_vf2_budget()) {}

DAG::DAG(const std::vector<std::vector<int>>& edges) : DAG() {
  for (const auto& edge : edges) check_edge(edge);
  m_edges = edges;
  for (const auto& edge : m_edges) {
    m_nodes.insert(edge[0]);
    m_nodes.insert(edge[1]);
  }
}

int DAG::vertex_count() const { return m_nodes.empty() ? 0 : *m_nodes.rbegin() + 1; }

void DAG::generate_adj_mat() {
  std::vector<std::vector<int>> adjacency(static_cast<size_t>(vertex_count()));
  for (const auto& edge : m_edges) {
    check_edge(edge);  // the members are public: a caller may have filled them
    adjacency.at(static_cast<size_t>(edge[0])).push_back(edge[1]);
    adjacency.at(static_cast<size_t>(edge[1])).push_back(edge[0]);
  }
  m_adjacency = std::move(adjacency);
}

void DAG::dijkstra() {
  // Unit weights make breadth-first search give the same hop counts as a
  // weighted shortest-path search, in O(N (N + E)) instead of O(N^3).
  const size_t n = static_cast<size_t>(vertex_count());
  std::vector<std::vector<int>> neighbours(n);
  for (const auto& edge : m_edges) {
    check_edge(edge);
    neighbours.at(static_cast<size_t>(edge[0])).push_back(edge[1]);
    neighbours.at(static_cast<size_t>(edge[1])).push_back(edge[0]);
  }
  std::vector<std::vector<int>> distance(n, std::vector<int>(n, kUnreachable));
  std::vector<int> queue(n);
  for (size_t source = 0; source < n; ++source) {
    auto& row = distance[source];
    row[source] = 0;
    size_t head = 0, tail = 0;
    queue[tail++] = static_cast<int>(source);
    // Once every vertex has its distance the rest of the queue can add none:
    // on a complete graph of 2,048 vertices this saves all but one scan.
    while (head < tail && tail < n) {
      const int u = queue[head++];
      for (int v : neighbours[static_cast<size_t>(u)]) {
        if (row[static_cast<size_t>(v)] != kUnreachable) continue;
        row[static_cast<size_t>(v)] = row[static_cast<size_t>(u)] + 1;
        queue[tail++] = v;
      }
    }
  }
  m_distance = std::move(distance);
}

void DAG::largest_connected_component() {
  if (m_adjacency.empty()) return;
  const size_t n = m_adjacency.size();
  std::vector<bool> visited(n, false);
  std::vector<size_t> best;
  // An explicit stack of (vertex, next neighbour position) visits vertices in
  // the same pre-order as recursion would, without its depth limit.
  std::vector<std::pair<size_t, size_t>> stack;
  for (size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    std::vector<size_t> component{start};
    visited[start] = true;
    stack.assign(1, {start, 0});
    while (!stack.empty()) {
      auto& [vertex, next] = stack.back();
      const auto& list = m_adjacency[vertex];
      if (next >= list.size()) {
        stack.pop_back();
        continue;
      }
      const int neighbour = list[next++];
      if (neighbour < 0 || static_cast<size_t>(neighbour) >= n)
        throw std::out_of_range(fmt::format("adjacency list {} names vertex {} outside the graph", vertex, neighbour));
      if (visited[static_cast<size_t>(neighbour)]) continue;
      visited[static_cast<size_t>(neighbour)] = true;
      component.push_back(static_cast<size_t>(neighbour));
      stack.emplace_back(static_cast<size_t>(neighbour), 0);
    }
    if (component.size() > best.size()) best = std::move(component);
  }
  m_largest_component = std::move(best);
}

}  // namespace Korvo3
