/*
 * Checks how an operator's terms are split into commuting groups, both in general and qubit by
 * qubit, and checks the two graph functions that do the same work in separate steps. Small cases
 * have answers worked out by hand; random ones are tested for commuting members and for a sum that
 * restores the operator. A slow grouping over all pairs serves as the reference for exact results,
 * down to group order, term ids and key words. The last test ties that reference to the public
 * graph functions, so the two descriptions of the colouring cannot drift apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "OperatorTestSupport.h"
#include "Operators/CommutingGroups.h"

using Korvo3::graph_greedy_color;
using Korvo3::noncommutation_graph;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

using Edges = std::vector<std::pair<int, int>>;

PauliOperator texts(std::vector<std::string> t, std::vector<cd> c) { return PauliOperator(t, c); }

std::vector<std::string> group_texts(const std::vector<PauliOperator>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.to_string_without_I(false));
  return out;
}

// Compares matrices, not letters, so it does not rest on the parity rule that the grouping uses.
// The tolerance absorbs rounding in the products.
bool commute(const Matrix& a, const Matrix& b) { return (a * b - b * a).norm() < 1e-12; }

// The grouping as first written: all pairs compared letter by letter into a
// graph, colours handed out highest degree first (lower term on ties), each
// the smallest its coloured neighbours leave, and groups read off a hash map
// from colour to terms filled in term order.
std::vector<PauliOperator> reference_groups(const PauliOperator& op, bool qubit_wise) {
  // Points into op's own terms, so op must outlive the list. A term's position here is its node
  // number in the steps below.
  std::vector<const PauliTerm*> terms;
  for (const auto& [id, term] : op.terms()) terms.push_back(&term);
  const size_t count = terms.size();
  std::vector<std::string> letters;
  // Spelled out to the operator's full width, so that index q means the same qubit in terms of
  // different spans.
  for (const PauliTerm* term : terms) letters.push_back(term_letters(*term, op.max_qbit_idx() + 1));
  auto clash = [&](size_t a, size_t b) {
    size_t differ = 0;
    for (size_t q = 0; q <= op.max_qbit_idx(); ++q) {
      const char x = letters[a][q], y = letters[b][q];
      differ += x != 'I' && y != 'I' && x != y;
    }
    return qubit_wise ? differ > 0 : differ % 2 == 1;
  };
  std::vector<std::vector<size_t>> adjacent(count);
  for (size_t a = 0; a < count; ++a)
    for (size_t b = a + 1; b < count; ++b)
      if (clash(a, b)) {
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
      }
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // Stability matters: terms of equal degree must stay in ascending order, or ties would get other
  // colours.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return adjacent[a].size() > adjacent[b].size(); });
  std::vector<int> colour(count, -1);
  for (size_t node : order) {
    std::set<int> used;
    // Neighbours not yet coloured put -1 into the set. That is harmless, as the search for a free
    // colour starts at 0.
    for (size_t other : adjacent[node]) used.insert(colour[other]);
    int free = 0;
    while (used.count(free)) ++free;
    colour[node] = free;
  }
  // The order of the groups is this map's iteration order, not ascending colour. Another
  // container, or another order of insertion, could reorder the groups and break the exact
  // comparison below.
  std::unordered_map<int, std::vector<size_t>> members;
  // Nodes are visited in ascending order, so a group lists its terms in the operator's term order
  // whatever order they were coloured in.
  for (size_t node = 0; node < count; ++node) members[colour[node]].push_back(node);
  std::vector<PauliOperator> groups;
  for (const auto& [c, group] : members) {
    std::vector<std::string> strings;
    std::vector<cd> coefs;
    for (size_t node : group) {
      strings.push_back(terms[node]->paulis_str("", true, true));
      coefs.push_back(terms[node]->get_coef());
    }
    groups.emplace_back(strings, coefs, true);
  }
  return groups;
}

// Terms of 1-4 letters on random qubits below `qubits`.
PauliOperator sparse_operator(size_t qubits, size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<std::string> texts;
  std::vector<cd> coefs;
  for (size_t t = 0; t < count; ++t) {
    const std::string text = sparse_term_text(engine, qubits);
    texts.push_back(text);
    // The imaginary part is the draw's number, so no two draws share a coefficient and a term that
    // ends up with another's shows in the comparison.
    coefs.push_back(cd(double(engine() % 1000) / 7, double(t)));
  }
  return PauliOperator(texts, coefs);
}

}  // namespace

TEST(CommutingGroups, SmallExamples) {
  EXPECT_TRUE(PauliOperator().group_commuting(false).empty());
  const auto single = texts({"X1"}, {2}).group_commuting(true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0] == texts({"X1"}, {2}));

  EXPECT_EQ(texts({"X0", "Z0"}, {1, 1}).group_commuting(false).size(), 2u);
  EXPECT_EQ(texts({"X0", "Z0"}, {1, 1}).group_commuting(true).size(), 2u);

  // The letters differ on two qubits, so the products commute as a whole, though neither qubit's
  // letters do: one group in general, two qubit-wise.
  const PauliOperator pairs = texts({"X0 X1", "Z0 Z1"}, {1, 1});
  const auto general = pairs.group_commuting(false);
  ASSERT_EQ(general.size(), 1u);
  EXPECT_TRUE(general[0] == pairs);
  EXPECT_EQ(pairs.group_commuting(true).size(), 2u);

  const PauliOperator zs = texts({"Z0", "Z1", "Z0 Z1"}, {1, 1, 1});
  EXPECT_EQ(zs.group_commuting(false).size(), 1u);
  EXPECT_EQ(zs.group_commuting(true).size(), 1u);
}

TEST(CommutingGroups, PairwiseAnticommutingLettersGetOneGroupEach) {
  // The three terms clash pairwise, so none can share a colour. The expected list fixes the order
  // of the groups as well as their content.
  const auto groups = texts({"X0", "Z0", "Y0"}, {1, 1, 1}).group_commuting(false);
  EXPECT_EQ(group_texts(groups), std::vector<std::string>({
                                     "{ qbit_total = 1, pauli_with_coef_s = { 'Y0 ':1 + 0j, } }",
                                     "{ qbit_total = 1, pauli_with_coef_s = { 'Z0 ':1 + 0j, } }",
                                     "{ qbit_total = 1, pauli_with_coef_s = { 'X0 ':1 + 0j, } }",
                                 }));
}

TEST(CommutingGroups, CoefficientsAreKept) {
  const auto groups = texts({"Z0", "Z1"}, {2, cd(0, -1)}).group_commuting(false);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups[0] == texts({"Z0", "Z1"}, {2, cd(0, -1)}));
}

TEST(CommutingGroups, RandomOperatorsSplitIntoCommutingParts) {
  for (bool qubit_wise : {false, true}) {
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      const size_t n = 3;
      const PauliOperator op = letters_operator(random_terms(n, 14, seed));
      const auto groups = op.group_commuting(qubit_wise);
      PauliOperator total;
      size_t count = 0;
      for (const auto& g : groups) {
        // The sum and the count are both needed. The sum finds a lost or altered term; the count
        // finds one split over two groups, whose partial coefficients would still add up.
        total += g;
        count += g.terms().size();
        for (const auto& [i, a] : g.terms()) {
          for (const auto& [j, b] : g.terms()) {
            if (!qubit_wise) {
              EXPECT_TRUE(commute(term_matrix(a, n), term_matrix(b, n)));
              continue;
            }
            const std::string la = term_letters(a, n), lb = term_letters(b, n);
            // Qubit-wise commuting is stricter than commuting as a whole, so the letters are
            // compared one qubit at a time.
            for (size_t q = 0; q < n; ++q)
              EXPECT_TRUE(commute(reference::pauli(la[q]), reference::pauli(lb[q]))) << la << " " << lb;
          }
        }
      }
      EXPECT_EQ(count, op.terms().size());
      EXPECT_TRUE(total == op) << seed;
    }
  }
}

TEST(CommutingGroups, TermsOfDifferentSpansLineUpByQubit) {
  // X0 and Z3 without a closing sync: strings of lengths 1 and 4.
  const PauliOperator op = texts({"X0"}, {1}) + PauliTerm("Z3", 1) + PauliTerm("Y0", 1);
  // Y0 clashes with X0 only. Aligning the strings at their first characters instead of at qubit 0
  // would set X0 against the Z of Z3.
  auto groups = op.group_commuting(false);
  ASSERT_EQ(groups.size(), 2u);
  // Group order is not under test here, so the group of two terms is moved to the front.
  if (groups[0].terms().size() == 1) std::swap(groups[0], groups[1]);
  PauliOperator x_and_z = texts({"X0"}, {1}) + PauliTerm("Z3", 1);
  // The sum does not bring the highest index up to date, so the expected operator gets 3, the
  // qubit of Z3, by hand.
  x_and_z.set_max_qbit_idx(3);
  EXPECT_TRUE(groups[0] == x_and_z) << groups[0].to_string_with_I(false);
  EXPECT_TRUE(groups[1] == texts({"Y0"}, {1}));
}

TEST(NoncommutationGraph, EdgesAndRefusals) {
  EXPECT_TRUE(noncommutation_graph({}, false).empty());
  // XX and ZZ differ on two qubits, an even count, so they are joined only in the qubit-wise graph
  // on the next line. IY differs from either of them on one qubit and is joined to both in both
  // graphs.
  EXPECT_EQ(noncommutation_graph({"XX", "ZZ", "IY"}, false), Edges({{0, 2}, {1, 2}}));
  EXPECT_EQ(noncommutation_graph({"XX", "ZZ", "IY"}, true), Edges({{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(noncommutation_graph({"II", "XY", "ZZ", "IZ"}, true), Edges({{1, 2}, {1, 3}}));
  EXPECT_EQ(noncommutation_graph({"II", "XY", "ZZ", "IZ"}, false), Edges({{1, 3}}));
  EXPECT_TRUE(noncommutation_graph({"", ""}, false).empty());
  // Strings of unequal length are refused, so callers with terms of different spans must pad them
  // first.
  EXPECT_THROW(noncommutation_graph({"XX", "Z"}, false), std::invalid_argument);
}

TEST(GraphGreedyColor, HighestDegreeFirstSmallestFreeColour) {
  // A star around node 2 plus the edge (0, 1).
  const auto colours = graph_greedy_color(Edges{{0, 1}, {0, 2}, {1, 2}, {2, 3}}, {0, 1, 2, 3});
  EXPECT_EQ(colours, (std::map<int, int>{{0, 1}, {1, 2}, {2, 0}, {3, 1}}));
  const auto triangle = graph_greedy_color(Edges{{0, 1}, {0, 2}, {1, 2}}, {0, 1, 2});
  EXPECT_EQ(triangle, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_TRUE(graph_greedy_color({}, {}).empty());
  // Nodes must lie between 0 and the number of nodes less one: 5 and 7 are too high for two nodes,
  // and -1 is too low.
  EXPECT_THROW(graph_greedy_color(Edges{{0, 5}}, {0, 1}), std::out_of_range);
  EXPECT_THROW(graph_greedy_color({}, {0, 7}), std::out_of_range);
  EXPECT_THROW(graph_greedy_color({}, {-1}), std::out_of_range);
}

TEST(CommutingGroups, SameGroupsInTheSameOrderAsTheAllPairsGraph) {
  // The word-edge case needs parity gathered across words: X63 Y64 and Z63 Z64 differ once on
  // either side of the edge, which makes 2, so they commute in general although each word alone
  // counts an odd number.
  std::vector<std::pair<std::string, PauliOperator>> cases = {
      {"20 qubits, 1-4 letters", sparse_operator(20, 700, 1)},
      {"6 qubits, every letter", letters_operator(random_terms(6, 300, 2))},
      {"150 qubits, words of 64", sparse_operator(150, 400, 3)},
      {"qubits around word edges", texts({"X63 Y64", "Z63 Z64", "Y127 X128", "X0 X63 X64 X127 X128", "Z128"},
                                         {1, 2, 3, 4, 5})},
  };
  // Terms that keep their own shorter spans.
  PauliOperator spans = texts({"X0 Z1"}, {1});
  for (const char* t : {"Z5", "Y2 X3", "X5 X0", "Z0 Z1 Z2", "Y9", "X1"}) spans.push_back(PauliTerm(t, 1));
  cases.emplace_back("terms of different spans", spans);
  for (const auto& [name, op] : cases) {
    for (bool qubit_wise : {false, true}) {
      SCOPED_TRACE(name + (qubit_wise ? ", qubit-wise" : ", general"));
      const auto groups = op.group_commuting(qubit_wise);
      const auto want = reference_groups(op, qubit_wise);
      ASSERT_EQ(groups.size(), want.size());
      size_t count = 0;
      for (size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].max_qbit_idx(), want[g].max_qbit_idx());
        EXPECT_EQ(groups[g].to_string_with_I(false), want[g].to_string_with_I(false));
        ASSERT_EQ(groups[g].terms().size(), want[g].terms().size());
        // Only a is tested against its end; b stays in range because the sizes were asserted equal
        // just before.
        for (auto a = groups[g].terms().begin(), b = want[g].terms().begin(); a != groups[g].terms().end(); ++a, ++b) {
          EXPECT_EQ(a->first, b->first);
          EXPECT_EQ(a->second.get_coef(), b->second.get_coef());
          EXPECT_EQ(a->second.get_max_qbit_idx(), b->second.get_max_qbit_idx());
          EXPECT_EQ(a->second.get_key().m_words, b->second.get_key().m_words);
        }
        count += groups[g].terms().size();
        // Members commute as matrices: on every qubit when qubit-wise, on an
        // even number of qubits otherwise.
        const size_t n = groups[g].max_qbit_idx() + 1;
        // Does not depend on the reference, so it also catches a mistake that the reference and
        // the library have in common.
        for (const auto& [i, a] : groups[g].terms()) {
          const std::string la = term_letters(a, n);
          for (const auto& [j, b] : groups[g].terms()) {
            const std::string lb = term_letters(b, n);
            size_t anticommuting = 0;
            for (size_t q = 0; q < n; ++q)
              anticommuting += !commute(reference::pauli(la[q]), reference::pauli(lb[q]));
            if (qubit_wise)
              EXPECT_EQ(anticommuting, 0u);
            else
              EXPECT_EQ(anticommuting % 2, 0u);
          }
        }
      }
      EXPECT_EQ(count, op.terms().size());
    }
  }
}

TEST(CommutingGroups, ReferenceColoursAreThoseOfTheGraphFunctions) {
  const PauliOperator op = sparse_operator(12, 150, 4);
  std::vector<std::string> strings;
  for (const auto& [id, term] : op.terms()) strings.push_back(term.paulis_str("", true, true));
  for (std::string& s : strings) s.insert(0, op.max_qbit_idx() + 1 - s.size(), 'I');
  std::vector<int> nodes(strings.size());
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = int(i);
  for (bool qubit_wise : {false, true}) {
    const auto colours = graph_greedy_color(noncommutation_graph(strings, qubit_wise), nodes);
    std::unordered_map<int, std::vector<int>> members;
    // The colours come in ascending node order, so this map receives its keys in the same sequence
    // as the reference's map. Their iteration orders then agree, which lets g step through the
    // groups alongside.
    for (const auto& [node, colour] : colours) members[colour].push_back(node);
    const auto groups = reference_groups(op, qubit_wise);
    ASSERT_EQ(groups.size(), members.size());
    size_t g = 0;
    for (const auto& [colour, group] : members) {
      std::vector<std::string> texts;
      for (int node : group) texts.push_back(strings[size_t(node)]);
      std::vector<std::string> got;
      for (const auto& [id, term] : groups[g].terms()) {
        std::string s = term.paulis_str("", true, true);
        got.push_back(s.insert(0, op.max_qbit_idx() + 1 - s.size(), 'I'));
      }
      EXPECT_EQ(got, texts) << g;
      ++g;
    }
  }
}
