#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Korvo3 {

// Edges (i, j), i < j, between letter strings that do not commute: qubit by
// qubit when qubit_wise, as Pauli products otherwise. All strings must have
// the same length; position p of every string stands for the same qubit.
std::vector<std::pair<int, int>> noncommutation_graph(const std::vector<std::string>& strings, bool qubit_wise);

// Greedy colouring, highest degree first (lower node on ties); adjacent nodes
// never share a colour. Nodes are 0 .. nodes.size() - 1 in any order.
std::map<int, int> graph_greedy_color(const std::vector<std::pair<int, int>>& edges, const std::vector<int>& nodes);

}  // namespace Korvo3
