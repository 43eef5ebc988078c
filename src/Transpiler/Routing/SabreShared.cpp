// What every run over the same gates and coupling graph reads alike, built
// once for all the trials: the distances and neighbour lists in flat blocks,
// and the CNOTs each kind of gate is expected to translate into.
#include "Transpiler/internal/Routing/SabreRun.h"

#include <stdexcept>

namespace Korvo3 {

size_t translated_cnots(GateType kind) {
  switch (kind) {
    case CNOT: case CZ: return 1;
    case SWAP: case ORACLE: return 3;
    // One-qubit kinds land here too, so the answer means something only for two-qubit gates.
    default: return 2;
  }
}

// With `distances_of` set, the blocks are shared by pointer and `coupling` is not read, so both
// must describe the same graph.
SabreShared::SabreShared(const DAG& coupling, const GateQubits* gate_qubits, const SabreShared* distances_of) {
  if (distances_of) {
    flat_distance = distances_of->flat_distance;
  } else {
    // Sized by the highest vertex number, not the vertex count: vertices 0, 2 and 5 give n = 6.
    const size_t n = coupling.m_nodes.empty() ? 0 : static_cast<size_t>(*coupling.m_nodes.rbegin()) + 1;
    if (coupling.m_distance.size() < n)
      throw std::invalid_argument("sabre_mapping: the coupling graph has no distances or adjacency lists");
    auto flat = std::make_shared<std::vector<int>>(n * n);
    for (size_t u = 0; u < n; ++u)
      for (size_t v = 0; v < n; ++v) (*flat)[u * n + v] = coupling.m_distance[u][v];
    flat_distance = std::move(flat);
  }
  if (distances_of) {
    adjacency_begin = distances_of->adjacency_begin;
    adjacency = distances_of->adjacency;
    reverse = distances_of->reverse;
  } else {
    auto begin = std::make_shared<std::vector<int>>(1, 0);
    auto items = std::make_shared<std::vector<int>>();
    // The neighbours of p end up in items[begin[p]] up to, not including, items[begin[p + 1]].
    for (const auto& list : coupling.m_adjacency) {
      items->insert(items->end(), list.begin(), list.end());
      begin->push_back(static_cast<int>(items->size()));
    }
    // For the slot k that holds x in p's list, the slot of p in x's list, or -1 if there is none.
    // The path 0-1-2 gives items 1,0,2,1 and back 1,0,3,2.
    auto back = std::make_shared<std::vector<int>>(items->size(), -1);
    for (size_t p = 0; p + 1 < begin->size(); ++p)
      for (int k = (*begin)[p]; k < (*begin)[p + 1]; ++k) {
        const int x = (*items)[k];
        if (x < 0 || static_cast<size_t>(x) + 1 >= begin->size()) continue;
        for (int j = (*begin)[x]; j < (*begin)[x + 1]; ++j)
          if ((*items)[j] == static_cast<int>(p)) {
            (*back)[k] = j;
            break;
          }
      }
    adjacency_begin = std::move(begin);
    adjacency = std::move(items);
    reverse = std::move(back);
  }
  // Depends on the gates, so it is never taken from `distances_of`.
  if (gate_qubits) predecessors = get_precessor_single_gates_map(*gate_qubits);
}

}  // namespace Korvo3
