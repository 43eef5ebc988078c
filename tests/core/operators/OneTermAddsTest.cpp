/*
 * Grows operators one term at a time and checks that the result equals the one built from the
 * whole list at once. Random lists from random_adds are replayed through the += and -= of
 * PauliOperator and the adding and subtracting routes of Hamiltonian, then compared term by term
 * with bulk. A second test compares such a sum with dense matrix arithmetic. The last one follows
 * a fixed script of mixed routes beside a small model of the operator's maximum and of the span of
 * its terms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>

#include "OperatorTestSupport.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"

using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

struct TextTerm {
  std::string text;
  cd coef;
};

// `count` adds drawn from `distinct` texts of 1-4 letters on `qubits` qubits,
// so that like terms merge; every fifth add takes back an earlier one
// exactly, so that terms vanish and their ids return.
std::vector<TextTerm> random_adds(size_t qubits, size_t distinct, size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<std::string> pool;
  std::set<std::string> seen;
  // Repeated texts are dropped, so this ends only if `distinct` different texts exist. On 5 qubits
  // there are 15 + 90 + 270 + 405 = 780 sets of letters, well above the 40 asked for below.
  while (pool.size() < distinct) {
    const std::string text = sparse_term_text(engine, qubits);
    if (seen.insert(text).second) pool.push_back(text);
  }
  std::vector<TextTerm> adds;
  for (size_t k = 0; k < count; ++k) {
    // The first take-back comes at k = 4, when four adds exist, so the modulo below never divides
    // by zero. The add taken back may itself be a take-back, which then restores a coefficient.
    if (k % 5 == 4) {
      const TextTerm& earlier = adds[engine() % adds.size()];
      // The new element is complete before push_back can reallocate the vector and invalidate
      // `earlier`.
      adds.push_back({earlier.text, -earlier.coef});
    } else {
      adds.push_back({pool[engine() % pool.size()], cd(normal(engine), normal(engine))});
    }
  }
  return adds;
}

// With sign -1 this gives what subtracting each add in turn from an empty operator must leave.
PauliOperator bulk(const std::vector<TextTerm>& adds, double sign) {
  std::vector<std::string> texts;
  std::vector<cd> coefs;
  for (const auto& a : adds) {
    texts.push_back(a.text);
    coefs.push_back(sign * a.coef);
  }
  return PauliOperator(texts, coefs);
}

// Ids, letters, spans and coefficients term by term, exactly.
void expect_same_terms(const PauliOperator& got, const PauliOperator& want) {
  EXPECT_EQ(got.max_qbit_idx(), want.max_qbit_idx());
  // Both maps are walked in step, so unequal sizes must stop the comparison before `g` can run
  // past its end.
  ASSERT_EQ(got.terms().size(), want.terms().size());
  auto g = got.terms().begin();
  for (const auto& [id, term] : want.terms()) {
    EXPECT_EQ(g->first, id);
    EXPECT_EQ(g->second.paulis_str("", false, false), term.paulis_str("", false, false));
    EXPECT_EQ(g->second.get_max_qbit_idx(), term.get_max_qbit_idx());
    // Compared without tolerance: like terms must be merged in the same order on both routes, or
    // rounding could differ.
    EXPECT_EQ(g->second.get_coef(), term.get_coef());
    ++g;
  }
  EXPECT_EQ(got.to_string_with_I(true), want.to_string_with_I(true));
}

// For "X0 Z3" the letters at positions 0 and 3 yield stoul("0 Z3") = 0 and stoul("3") = 3, so the
// result is 3. A text without letters gives 0.
size_t highest_qubit(const std::string& text) {
  size_t highest = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(text[i])))
      highest = std::max(highest, size_t(std::stoul(text.substr(i + 1))));
  return highest;
}

}  // namespace

TEST(OneTermAdds, EqualTheBulkConstructionForEveryRoute) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const auto adds = random_adds(20, 150, 600, seed);
    const PauliOperator plus = bulk(adds, 1), minus = bulk(adds, -1);
    PauliOperator added, subtracted;
    Hamiltonian h_added, h_subtracted;
    for (const auto& a : adds) {
      const PauliOperator one({a.text}, {a.coef});
      added += one;
      subtracted -= one;
      h_added += Hamiltonian(one);
      h_subtracted.update_by_sub(Hamiltonian(one));
    }
    expect_same_terms(added, plus);
    expect_same_terms(subtracted, minus);
    expect_same_terms(h_added.paulis(), plus);
    expect_same_terms(h_subtracted.paulis(), minus);
  }
}

TEST(OneTermAdds, SumMatchesTheDenseMatrixSum) {
  const size_t qubits = 5;
  const auto adds = random_adds(qubits, 40, 120, 9);
  PauliOperator sum;
  Matrix want = Matrix::Zero(1 << qubits, 1 << qubits);
  for (const auto& a : adds) {
    sum += PauliOperator({a.text}, {a.coef});
    // Spells the sparse text out in full, so "X0 Z3 " becomes "XIIZI".
    std::string letters(qubits, 'I');
    for (size_t i = 0; i < a.text.size(); ++i)
      if (std::isalpha(static_cast<unsigned char>(a.text[i]))) letters[std::stoul(a.text.substr(i + 1))] = a.text[i];
    want += a.coef * string_matrix(letters);
  }
  EXPECT_LT((operator_matrix(sum, qubits) - want).norm(), 1e-12);
}

// Operator-level routes leave every term spanning the operator's highest
// qubit; push_back leaves a new term its own span until the next such route.
TEST(OneTermAdds, MaximumAndTermSpansAfterMixedRoutes) {
  struct Step {
    const char* route;
    const char* text;
    double coef;
  };
  // "X0 Z3" goes 1, doubled to 2, then -2 removes it. "Y1" goes 2, 4, 5 and then -1, so
  // subtracting 6 leaves it in place.
  const std::vector<Step> steps = {
      {"+=", "X0 Z3", 1},  {"+=", "Y1", 2},      {"push_back", "Z9", 1}, {"push_back", "X2", 1},
      {"+=", "Z1", 1},     {"+=", "X12 Y0", 1},  {"-=", "X12 Y0", 1},    {"push_back", "Y5", 1},
      {"*=", "", 2},       {"+=", "X0 Z3", -2},  {"push_back", "Z20", 1}, {"push_back", "Z20", -1},
      {"+=", "Y1", 1},     {"set_max", "", 30},  {"+=", "Z2", 1},        {"push_back", "X4", 1},
      {"-=", "Y1", 6},     {"+=", "Y40 X4", 1},
  };
  PauliOperator op;
  size_t highest = 0;
  std::map<std::string, size_t> spans;  // the span each term should have
  for (const Step& step : steps) {
    const std::string route = step.route;
    if (route == "*=") {
      op *= cd(step.coef, 0);
    } else if (route == "set_max") {
      // Here the coefficient field carries a qubit index, and the maximum is set to it outright.
      highest = size_t(step.coef);
      op.set_max_qbit_idx(highest);
    } else {
      const PauliTerm term(step.text, cd(route == "-=" ? -step.coef : step.coef, 0));
      const std::string key = term.paulis_str("", false, false);
      const bool present = spans.count(key) > 0;
      // The maximum only grows here: "X12 Y0" cancels in the next step, yet 12 stays.
      highest = std::max(highest, highest_qubit(step.text));
      if (route == "push_back")
        op.push_back(term);
      else if (route == "+=")
        op += PauliOperator({step.text}, {cd(step.coef, 0)});
      else
        op -= PauliOperator({step.text}, {cd(step.coef, 0)});
      // Survival is read from the operator itself, so the model needs no coefficients of its own.
      const bool now_present = std::any_of(op.terms().begin(), op.terms().end(), [&](const auto& entry) {
        return entry.second.paulis_str("", false, false) == key;
      });
      if (!now_present) spans.erase(key);
      // A term that was already there keeps its recorded span; only a new one starts with the span
      // of its own text.
      if (now_present && !present) spans[key] = highest_qubit(step.text);
    }
    if (route != "push_back")
      for (auto& [key, span] : spans) span = highest;
    SCOPED_TRACE(std::string(step.route) + " " + step.text);
    EXPECT_EQ(op.max_qbit_idx(), highest);
    ASSERT_EQ(op.terms().size(), spans.size());
    for (const auto& [id, term] : op.terms())
      EXPECT_EQ(term.get_max_qbit_idx(), spans.at(term.paulis_str("", false, false)));
  }
  // An operator whose own terms differ in span joins another at its maximum.
  PauliOperator narrow({"X1"}, {1});
  narrow.push_back(PauliTerm("Z7", 1));
  PauliOperator wide({"Y0 Z10"}, {1});
  wide += narrow;
  EXPECT_EQ(wide.max_qbit_idx(), 10u);
  for (const auto& [id, term] : wide.terms()) EXPECT_EQ(term.get_max_qbit_idx(), 10u);
  // Adding X3 does not raise the maximum of 7, but it must still widen X1 from 1 to 7.
  narrow += PauliOperator({"X3"}, {1});
  for (const auto& [id, term] : narrow.terms()) EXPECT_EQ(term.get_max_qbit_idx(), 7u);
}
