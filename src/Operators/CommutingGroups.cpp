#include "Operators/CommutingGroups.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "OperatorErrors.h"
#include "Operators/PauliOperator.h"

namespace Korvo3 {

namespace {

int letter_code(char letter) {
  switch (letter) {
    case 'Z': return 1;
    case 'X': return 2;
    case 'Y': return 3;
    default: return 0;
  }
}

}  // namespace

std::vector<std::pair<int, int>> noncommutation_graph(const std::vector<std::string>& strings, bool qubit_wise) {
  std::vector<std::pair<int, int>> edges;
  if (strings.empty()) return edges;
  const size_t width = strings.front().size();
  for (const std::string& s : strings) {
    if (s.size() == width) continue;
    throw std::invalid_argument(operator_errors::text(
        "Korvo3::noncommutation_graph", "all pauli strings must have the same length.",
        "Here,the lengths " + std::to_string(width) + " and " + std::to_string(s.size()) + " differ."));
  }
  const size_t count = strings.size();
  std::vector<int> codes(count * width);
  for (size_t i = 0; i < count; ++i)
    for (size_t p = 0; p < width; ++p) codes[i * width + p] = letter_code(strings[i][p]);
  for (size_t i = 0; i + 1 < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      int anticommuting = 0;
      for (size_t p = 0; p < width; ++p) {
        const int a = codes[i * width + p];
        const int b = codes[j * width + p];
        anticommuting += (a != 0 && b != 0 && a != b) ? 1 : 0;
      }
      const bool joined = qubit_wise ? anticommuting > 0 : (anticommuting & 1) != 0;
      if (joined) edges.emplace_back(int(i), int(j));
    }
  }
  return edges;
}

std::map<int, int> graph_greedy_color(const std::vector<std::pair<int, int>>& edges, const std::vector<int>& nodes) {
  const size_t count = nodes.size();
  auto check = [count](int node) {
    if (node >= 0 && size_t(node) < count) return size_t(node);
    throw std::out_of_range(operator_errors::text("Korvo3::graph_greedy_color",
                                                  "every node must lie between 0 and the node count - 1.",
                                                  "Here,the node is " + std::to_string(node) + "."));
  };
  for (int node : nodes) check(node);
  std::vector<std::vector<int>> adjacent(count);
  for (const auto& [a, b] : edges) {
    adjacent[check(a)].push_back(b);
    adjacent[check(b)].push_back(a);
  }
  std::vector<int> order(nodes);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (adjacent[size_t(a)].size() != adjacent[size_t(b)].size())
      return adjacent[size_t(a)].size() > adjacent[size_t(b)].size();
    return a < b;
  });
  std::map<int, int> colours;
  std::vector<char> taken;
  for (int node : order) {
    taken.assign(adjacent[size_t(node)].size() + 1, 0);
    for (int neighbour : adjacent[size_t(node)]) {
      auto found = colours.find(neighbour);
      if (found != colours.end() && size_t(found->second) < taken.size()) taken[size_t(found->second)] = 1;
    }
    int colour = 0;
    while (taken[size_t(colour)]) ++colour;
    colours[node] = colour;
  }
  return colours;
}

std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) const {
  std::vector<std::string> strings;
  std::vector<std::complex<double>> coefs;
  strings.reserve(m_terms.size());
  coefs.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) {
    strings.push_back(term.paulis_str("", true, true));
    coefs.push_back(term.get_coef());
  }
  // Terms may span fewer qubits than the operator; padding the highest
  // qubits with I lines every position up with one qubit.
  std::vector<std::string> aligned(strings);
  for (std::string& s : aligned) s.insert(0, m_max_qbit_idx + 1 - s.size(), 'I');

  const auto edges = noncommutation_graph(aligned, qubit_wise);
  std::vector<int> nodes(strings.size());
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = int(i);
  const auto colours = graph_greedy_color(edges, nodes);

  std::unordered_map<int, std::vector<int>> members;
  for (const auto& [node, colour] : colours) members[colour].push_back(node);

  std::vector<PauliOperator> groups;
  groups.reserve(members.size());
  for (const auto& [colour, group] : members) {
    std::vector<std::string> group_strings;
    std::vector<std::complex<double>> group_coefs;
    for (int node : group) {
      group_strings.push_back(strings[size_t(node)]);
      group_coefs.push_back(coefs[size_t(node)]);
    }
    groups.emplace_back(group_strings, group_coefs, true);
  }
  return groups;
}

}  // namespace Korvo3
