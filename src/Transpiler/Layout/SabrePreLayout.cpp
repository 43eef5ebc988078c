#include "Transpiler/SabrePreLayout.h"

#include <algorithm>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

SabrePreLayout::SabrePreLayout(const DAG& coupling, int max_extra_distance, bool minimize_extra_edges)
    : DAG(coupling), m_max_extra_distance(max_extra_distance), m_minimize_extra_edges(minimize_extra_edges) {}

QubitLayout SabrePreLayout::run(DAGQCircuit& graph) {
  // Read from the nodes in place: a copy of a long circuit's gates would
  // stay beside the graph through the passes that follow.
  size_t n = 0;
  for (const DAGNode& node : graph.m_node_list)
    for (size_t q : node.gate.qubits()) n = std::max(n, q + 1);
  // Every qubit below the highest needs a vertex of its own, and enriched
  // graphs keep the same vertices: a circuit wider than the graph cannot be
  // placed (checked before the interaction sets are allocated).
  const size_t vertices = m_nodes.empty() ? m_adjacency.size() : m_nodes.size();
  if (graph.m_node_list.empty() || m_max_extra_distance <= 0 || n > vertices) return {};
  InteractionSets interactions(n);
  for (const DAGNode& node : graph.m_node_list) {
    const auto gate_qubits = node.gate.qubits();
    if (gate_qubits.size() < 2) continue;
    const int a = static_cast<int>(gate_qubits[0]), b = static_cast<int>(gate_qubits[1]);
    interactions.at(static_cast<size_t>(a)).insert(b);
    interactions.at(static_cast<size_t>(b)).insert(a);
  }
  if (auto layout = vf2_subgraph_isomorphism(interactions)) return *layout;
  if (m_max_extra_distance < 2) return {};

  QubitLayout layout;
  for (int k = 2; k <= m_max_extra_distance; k *= 2) {
    DAG enriched = add_extra_edges(k);
    if (auto found = enriched.vf2_subgraph_isomorphism(interactions)) {
      layout = std::move(*found);
      break;
    }
    if (k > m_max_extra_distance / 2) break;  // doubling again would pass the bound (or overflow)
  }
  if (!layout.empty() && m_minimize_extra_edges) layout = minimize_extra_edges(interactions, layout);
  return layout;
}

DAG SabrePreLayout::add_extra_edges(int k) const {
  DAG enriched;
  enriched.m_vf2_budget = m_vf2_budget;
  // The vertex set comes along so that the matcher keeps to device qubits.
  enriched.m_nodes = m_nodes;
  const size_t n = m_nodes.empty() ? 0 : static_cast<size_t>(*m_nodes.rbegin()) + 1;
  enriched.m_adjacency.assign(n, {});
  const size_t rows = std::min(n, m_distance.size());
  for (size_t f = 0; f < rows; ++f)
    for (size_t l = f + 1; l < std::min(n, m_distance[f].size()); ++l)
      if (m_distance[f][l] <= k) {
        enriched.m_adjacency[f].push_back(static_cast<int>(l));
        enriched.m_adjacency[l].push_back(static_cast<int>(f));
      }
  return enriched;
}

std::set<EdgePair> SabrePreLayout::get_extra_edges_used(const InteractionSets& interactions,
                                                        const QubitLayout& layout) const {
  std::set<EdgePair> used;
  for (size_t i = 0; i < interactions.size(); ++i)
    for (int j : interactions[i]) {
      const int pi = layout.at(static_cast<int>(i)), pj = layout.at(j);
      if (m_distance.at(static_cast<size_t>(pi)).at(static_cast<size_t>(pj)) > 1)
        used.emplace(std::min(pi, pj), std::max(pi, pj));
    }
  return used;
}

std::optional<QubitLayout> SabrePreLayout::find_layout(const InteractionSets& interactions,
                                                       const std::vector<EdgePair>& base,
                                                       const std::set<EdgePair>& kept,
                                                       const std::set<EdgePair>& candidates) const {
  std::vector<std::vector<int>> edges;
  for (const auto& [a, b] : base) edges.push_back({a, b});
  for (const auto& [a, b] : kept) edges.push_back({a, b});
  for (const auto& [a, b] : candidates) edges.push_back({a, b});
  DAG coupling(edges);
  coupling.m_vf2_budget = m_vf2_budget;
  coupling.generate_adj_mat();
  return coupling.vf2_subgraph_isomorphism(interactions);
}

QubitLayout SabrePreLayout::minimize_extra_edges(const InteractionSets& interactions,
                                                 const QubitLayout& layout) const {
  std::vector<EdgePair> base;
  for (size_t i = 0; i < m_adjacency.size(); ++i)
    for (int d : m_adjacency[i]) base.emplace_back(static_cast<int>(i), d);
  QubitLayout best = layout;
  std::set<EdgePair> kept = get_extra_edges_used(interactions, layout);
  // Each extra pair is tried once, so the loop ends after |kept| attempts.
  const std::vector<EdgePair> extra(kept.begin(), kept.end());
  for (const EdgePair& pair : extra) {
    std::set<EdgePair> without = kept;
    without.erase(pair);
    if (auto found = find_layout(interactions, base, without, {})) {
      kept = std::move(without);
      best = std::move(*found);
    }
  }
  return best;
}

}  // namespace Korvo3
