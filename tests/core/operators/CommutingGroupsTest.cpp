#include <gtest/gtest.h>

#include <stdexcept>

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

bool commute(const Matrix& a, const Matrix& b) { return (a * b - b * a).norm() < 1e-12; }

}  // namespace

TEST(CommutingGroups, SmallExamples) {
  EXPECT_TRUE(PauliOperator().group_commuting(false).empty());
  const auto single = texts({"X1"}, {2}).group_commuting(true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0] == texts({"X1"}, {2}));

  EXPECT_EQ(texts({"X0", "Z0"}, {1, 1}).group_commuting(false).size(), 2u);
  EXPECT_EQ(texts({"X0", "Z0"}, {1, 1}).group_commuting(true).size(), 2u);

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
        total += g;
        count += g.terms().size();
        for (const auto& [i, a] : g.terms()) {
          for (const auto& [j, b] : g.terms()) {
            if (!qubit_wise) {
              EXPECT_TRUE(commute(term_matrix(a, n), term_matrix(b, n)));
              continue;
            }
            const std::string la = term_letters(a, n), lb = term_letters(b, n);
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
  auto groups = op.group_commuting(false);
  ASSERT_EQ(groups.size(), 2u);
  if (groups[0].terms().size() == 1) std::swap(groups[0], groups[1]);
  PauliOperator x_and_z = texts({"X0"}, {1}) + PauliTerm("Z3", 1);
  x_and_z.set_max_qbit_idx(3);
  EXPECT_TRUE(groups[0] == x_and_z) << groups[0].to_string_with_I(false);
  EXPECT_TRUE(groups[1] == texts({"Y0"}, {1}));
}

TEST(NoncommutationGraph, EdgesAndRefusals) {
  EXPECT_TRUE(noncommutation_graph({}, false).empty());
  EXPECT_EQ(noncommutation_graph({"XX", "ZZ", "IY"}, false), Edges({{0, 2}, {1, 2}}));
  EXPECT_EQ(noncommutation_graph({"XX", "ZZ", "IY"}, true), Edges({{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(noncommutation_graph({"II", "XY", "ZZ", "IZ"}, true), Edges({{1, 2}, {1, 3}}));
  EXPECT_EQ(noncommutation_graph({"II", "XY", "ZZ", "IZ"}, false), Edges({{1, 3}}));
  EXPECT_TRUE(noncommutation_graph({"", ""}, false).empty());
  EXPECT_THROW(noncommutation_graph({"XX", "Z"}, false), std::invalid_argument);
}

TEST(GraphGreedyColor, HighestDegreeFirstSmallestFreeColour) {
  // A star around node 2 plus the edge (0, 1).
  const auto colours = graph_greedy_color(Edges{{0, 1}, {0, 2}, {1, 2}, {2, 3}}, {0, 1, 2, 3});
  EXPECT_EQ(colours, (std::map<int, int>{{0, 1}, {1, 2}, {2, 0}, {3, 1}}));
  const auto triangle = graph_greedy_color(Edges{{0, 1}, {0, 2}, {1, 2}}, {0, 1, 2});
  EXPECT_EQ(triangle, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_TRUE(graph_greedy_color({}, {}).empty());
  EXPECT_THROW(graph_greedy_color(Edges{{0, 5}}, {0, 1}), std::out_of_range);
  EXPECT_THROW(graph_greedy_color({}, {0, 7}), std::out_of_range);
  EXPECT_THROW(graph_greedy_color({}, {-1}), std::out_of_range);
}
