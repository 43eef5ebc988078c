#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Transpiler/CouplingGraph.h"

namespace Korvo3 {

class DAGQCircuit;

using EdgePair = std::pair<int, int>;  // smaller vertex first

// Looks for a placement of every logical qubit on its own coupling vertex such
// that qubits sharing a two-qubit gate sit on adjacent vertices; optionally
// retries on coupling graphs enriched with edges of length 2, 4, 8, ...
class SabrePreLayout : public DAG {
 public:
  int m_max_extra_distance;
  bool m_minimize_extra_edges;

  SabrePreLayout(const DAG& coupling, int max_extra_distance, bool minimize_extra_edges);

  // Logical qubit -> coupling vertex; empty when nothing was found.
  QubitLayout run(DAGQCircuit& graph);
  // A graph holding only adjacency lists: vertices at most k hops apart.
  DAG add_extra_edges(int k) const;
  // The coupling pairs (physical, smaller first) that the layout puts
  // interacting qubits on although they are not adjacent.
  std::set<EdgePair> get_extra_edges_used(const InteractionSets& interactions, const QubitLayout& layout) const;
  std::optional<QubitLayout> find_layout(const InteractionSets& interactions, const std::vector<EdgePair>& base,
                                         const std::set<EdgePair>& kept, const std::set<EdgePair>& candidates) const;
  // Drops extra pairs one at a time while the circuit still embeds without them.
  QubitLayout minimize_extra_edges(const InteractionSets& interactions, const QubitLayout& layout) const;
};

}  // namespace Korvo3
