#include "Operators/CommutingGroups.h"

#include <algorithm>
#include <cstdint>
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

namespace {

// 1 when the word has an odd number of set bits. Shifts rather than a
// population count, so that loops over many words vectorise.
inline uint64_t odd_bits(uint64_t word) {
  word ^= word >> 32;
  word ^= word >> 16;
  word ^= word >> 8;
  word ^= word >> 4;
  word ^= word >> 2;
  word ^= word >> 1;
  return word & 1;
}

// 1 when the word has any bit set, written so that it vectorises too.
inline uint64_t any_bits(uint64_t word) { return (word | (0 - word)) >> 63; }

// Every term's letters as bits over the operator's qubits, an X part and a Z
// part (Y sets both), stored word by word across the terms. Two strings carry
// different non-identity letters on a qubit exactly where x_a z_b + z_a x_b
// is 1: anywhere breaks qubit-wise commutation, an odd count breaks
// commutation.
class LetterBits {
 public:
  LetterBits(const std::vector<const HamiltonianPauli::PauliTerm*>& terms, size_t qubits, bool qubit_wise)
      : m_count(terms.size()),
        m_words((qubits + 63) / 64),
        m_qubit_wise(qubit_wise),
        m_x(m_count * m_words, 0),
        m_z(m_count * m_words, 0),
        m_any(m_words > 1 ? m_count : 0),
        m_odd(m_words > 1 ? m_count : 0) {
    for (size_t t = 0; t < m_count; ++t) {
      terms[t]->for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
        const uint64_t bit = uint64_t{1} << (qubit % 64);
        const size_t at = qubit / 64 * m_count + t;
        if (!letter.is_Z()) m_x[at] |= bit;
        if (!letter.is_X()) m_z[at] |= bit;
      });
    }
  }

  size_t count() const { return m_count; }

  bool clash(size_t a, size_t b) const {
    uint64_t any = 0;
    uint64_t odd = 0;
    for (size_t w = 0; w < m_words; ++w) {
      const size_t at = w * m_count;
      const uint64_t differ = (m_x[at + a] & m_z[at + b]) ^ (m_z[at + a] & m_x[at + b]);
      any |= differ;
      odd ^= differ;
    }
    return m_qubit_wise ? any != 0 : odd_bits(odd) != 0;
  }

  // Adds 1 to degree[a] and degree[b] for every b above a that clashes with a.
  void count_clashes_above(size_t a, std::vector<size_t>& degree) {
    if (m_words == 1) {
      // Up to 64 qubits, the usual case, in one pass.
      const uint64_t* x = m_x.data();
      const uint64_t* z = m_z.data();
      const uint64_t xa = x[a];
      const uint64_t za = z[a];
      if (m_qubit_wise)
        add_clashes(a, degree.data(), [=](size_t b) { return any_bits((xa & z[b]) ^ (za & x[b])); });
      else
        add_clashes(a, degree.data(), [=](size_t b) { return odd_bits((xa & z[b]) ^ (za & x[b])); });
      return;
    }
    uint64_t* any_of_words = m_any.data();
    uint64_t* odd_of_words = m_odd.data();
    std::fill(any_of_words + a + 1, any_of_words + m_count, 0);
    std::fill(odd_of_words + a + 1, odd_of_words + m_count, 0);
    for (size_t w = 0; w < m_words; ++w) {
      const uint64_t* x = m_x.data() + w * m_count;
      const uint64_t* z = m_z.data() + w * m_count;
      const uint64_t xa = x[a];
      const uint64_t za = z[a];
      for (size_t b = a + 1; b < m_count; ++b) {
        const uint64_t differ = (xa & z[b]) ^ (za & x[b]);
        any_of_words[b] |= differ;
        odd_of_words[b] ^= differ;
      }
    }
    if (m_qubit_wise)
      add_clashes(a, degree.data(), [=](size_t b) { return any_bits(any_of_words[b]); });
    else
      add_clashes(a, degree.data(), [=](size_t b) { return odd_bits(odd_of_words[b]); });
  }

 private:
  template <typename Clash>
  void add_clashes(size_t a, size_t* degree, Clash clash) const {
    const size_t count = m_count;
    uint64_t own = 0;
    for (size_t b = a + 1; b < count; ++b) {
      const uint64_t c = clash(b);
      own += c;
      degree[b] += c;
    }
    degree[a] += own;
  }

  size_t m_count;
  size_t m_words;
  bool m_qubit_wise;
  std::vector<uint64_t> m_x;
  std::vector<uint64_t> m_z;
  // Per term above a: the qubits where it clashes with a, and their parity.
  std::vector<uint64_t> m_any;
  std::vector<uint64_t> m_odd;
};

// The colours graph_greedy_color gives the graph of clashing terms, found
// without holding the graph: one pass over the pairs for the degrees, then
// each node, highest degree first, takes the first colour class that holds
// none of its neighbours, which is the smallest colour its coloured
// neighbours leave free.
std::vector<size_t> greedy_colours(LetterBits bits) {
  const size_t count = bits.count();
  std::vector<size_t> degree(count, 0);
  for (size_t a = 0; a + 1 < count; ++a) bits.count_clashes_above(a, degree);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (degree[a] != degree[b]) return degree[a] > degree[b];
    return a < b;
  });
  std::vector<size_t> colours(count, 0);
  std::vector<std::vector<size_t>> classes;
  for (size_t node : order) {
    size_t colour = 0;
    while (colour < classes.size() && std::any_of(classes[colour].begin(), classes[colour].end(),
                                                  [&](size_t other) { return bits.clash(node, other); }))
      ++colour;
    if (colour == classes.size()) classes.emplace_back();
    classes[colour].push_back(node);
    colours[node] = colour;
  }
  return colours;
}

}  // namespace

std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) const {
  std::vector<const PauliTerm*> terms;
  const TermTable& table = this->terms();
  terms.reserve(table.size());
  for (const auto& [id, term] : table) terms.push_back(&term);
  const std::vector<size_t> colours = greedy_colours(LetterBits(terms, m_max_qbit_idx + 1, qubit_wise));

  // Groups come out in the order of a hash map keyed by colour and filled in
  // term order: the order callers have always been given.
  std::unordered_map<int, std::vector<int>> members;
  for (size_t node = 0; node < colours.size(); ++node) members[int(colours[node])].push_back(int(node));

  std::vector<PauliOperator> groups;
  groups.reserve(members.size());
  for (const auto& [colour, group] : members) {
    // Each term as its own letters, highest qubit first, as the reversed
    // letter-string constructor reads them.
    std::vector<std::string> group_strings;
    std::vector<std::complex<double>> group_coefs;
    group_strings.reserve(group.size());
    group_coefs.reserve(group.size());
    for (int node : group) {
      group_strings.push_back(terms[size_t(node)]->paulis_str("", true, true));
      group_coefs.push_back(terms[size_t(node)]->get_coef());
    }
    groups.emplace_back(group_strings, group_coefs, true);
  }
  return groups;
}

}  // namespace Korvo3
