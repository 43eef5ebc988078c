// The checks an initial mapping given to the routing pass must pass before
// any run starts: a clear error names the qubit at fault, where a run would
// otherwise fail deep inside with an index out of range.
#include "RoutingInputs.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace Korvo3::routing {

// Keys must not be negative, which check_mapping enforces. The table starts with one slot per
// entry and grows for sparse keys: {0: 3, 4: 1} starts at 2 slots, reaches 5 and ends as 3, -1,
// -1, -1, 1.
std::vector<int> table_of(const std::unordered_map<int, int>& layout) {
  std::vector<int> table(layout.size(), -1);
  for (const auto& [logical, physical] : layout) {
    if (static_cast<size_t>(logical) >= table.size()) table.resize(static_cast<size_t>(logical) + 1, -1);
    table[logical] = physical;
  }
  return table;
}

void check_mapping(const std::unordered_map<int, int>& layout, const std::vector<uint64_t>& used_qubits,
                   const DAG& coupling) {
  // Hash map order is unspecified, so sorting by logical qubit makes the same bad mapping report
  // the same error each time.
  std::vector<std::pair<int, int>> entries(layout.begin(), layout.end());
  std::sort(entries.begin(), entries.end());
  std::unordered_map<int, int> holder;
  for (const auto& [logical, physical] : entries) {
    if (logical < 0)
      throw std::invalid_argument(fmt::format("RoutingPass: the initial mapping names logical qubit {}", logical));
    if (!coupling.m_nodes.count(physical))
      throw std::invalid_argument(fmt::format(
          "RoutingPass: the initial mapping places logical qubit {} on {}, which is not a coupling-graph vertex",
          logical, physical));
    // A failed emplace keeps the earlier holder, so with 0 and 2 both on vertex 5 the message
    // names 0, then 2.
    const auto [it, inserted] = holder.emplace(physical, logical);
    if (!inserted)
      throw std::invalid_argument(
          fmt::format("RoutingPass: the initial mapping places logical qubits {} and {} on the same physical qubit {}",
                      it->second, logical, physical));
  }
  // Only used qubits need a place; entries for unused ones are accepted.
  for (uint64_t qubit : used_qubits)
    if (!layout.count(static_cast<int>(qubit)))
      throw std::invalid_argument(
          fmt::format("RoutingPass: the initial mapping gives no physical qubit to logical qubit {}", qubit));
}

// Labels each vertex with its component by a depth-first fill, then compares the labels under both
// qubits of each gate. With edges 0-1 and 2-3 the labels are 0, 0, 1, 1, so a gate placed on 1 and
// 2 throws. The fill relies on each edge being listed at both of its ends.
void check_components(const std::unordered_map<int, int>& layout, const TwoQubitGateList& two_qubit_gates,
                      const DAG& coupling) {
  std::vector<int> component(coupling.m_adjacency.size(), -1);
  int count = 0;
  for (size_t start = 0; start < component.size(); ++start) {
    if (component[start] != -1) continue;
    std::vector<size_t> stack{start};
    component[start] = count;
    while (!stack.empty()) {
      const size_t node = stack.back();
      stack.pop_back();
      for (int next : coupling.m_adjacency[node])
        if (component[next] == -1) {
          // Labelled when pushed, not when popped, so no vertex enters the stack twice, even on a
          // cycle.
          component[next] = count;
          stack.push_back(static_cast<size_t>(next));
        }
    }
    ++count;
  }
  // The `at` lookups throw a bare out_of_range for an unplaced qubit, so check_mapping should have
  // passed first to give the clearer message.
  for (const auto& entry : two_qubit_gates) {
    const int a = static_cast<int>(entry[0]), b = static_cast<int>(entry[1]);
    if (component.at(layout.at(a)) != component.at(layout.at(b)))
      throw std::runtime_error(fmt::format(
          "RoutingPass: qubits {} and {} of a two-qubit gate are placed in different components of the coupling graph",
          a, b));
  }
}

}  // namespace Korvo3::routing
