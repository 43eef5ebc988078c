// A sum of operators made in place takes one of two roads: without an undo
// log when nothing can fail once it is under way, with one otherwise (a
// table of terms built, a coefficient past half the largest double, an
// operator much larger than the one added). Both, and a + b, which builds a
// new operator, give the same terms under the same ids with the same
// coefficients, bit for bit, and free the same ids for later terms.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "Operators/PauliOperator.h"

using Korvo3::PauliOperator;
using namespace operator_test;

namespace {

// Up to `most` terms on three qubits, so that two such operators share many
// letters; coefficients from a few values, so that some sums cancel.
PauliOperator random_operator(std::mt19937_64& engine, size_t most) {
  const std::vector<cd> values{1.0, -1.0, 0.5, cd(0, 2), cd(0.25, -3)};
  std::map<std::string, cd> terms;
  const size_t count = 1 + engine() % most;
  for (size_t t = 0; t < count; ++t) {
    std::string text;
    for (int q = 0; q < 3; ++q)
      if (engine() % 4 != 0) text += std::string(1, "XYZ"[engine() % 3]) + std::to_string(q) + " ";
    if (text.empty()) text = "I0";
    terms[text] = values[engine() % values.size()];
  }
  return from_texts({terms.begin(), terms.end()});
}

// b added to (or taken from) both copies, `logged` after its table of terms
// is built, which sends the sum down the logged road.
void sum_on_both_roads(PauliOperator& plain, PauliOperator& logged, const PauliOperator& b, bool subtract) {
  logged.terms();
  if (subtract) {
    plain -= b;
    logged -= b;
  } else {
    plain += b;
    logged += b;
  }
}

}  // namespace

TEST(SumRoads, WithAndWithoutTheLogTheSumIsTheSame) {
  std::mt19937_64 engine(2027);
  const PauliOperator later = PauliOperator(std::vector<std::string>{"X0 X1 X2", "Z0", "Y1 Y2", "X2"},
                                            std::vector<cd>{1, 2, 3, 4});
  size_t cancelled = 0;
  for (int round = 0; round < 200; ++round) {
    PauliOperator a = random_operator(engine, 24);
    // Freed ids in the operator before the sum, for the sum to take.
    if (round % 3 == 0) a -= random_operator(engine, 8);
    // Now and then much larger than the operator added.
    const PauliOperator b = random_operator(engine, round % 5 == 0 ? 2 : 24);
    for (const bool subtract : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (subtract ? ", -=" : ", +="));
      PauliOperator plain(a), logged(a);
      sum_on_both_roads(plain, logged, b, subtract);
      const PauliOperator made = subtract ? a - b : a + b;
      const Picture expected = picture(plain);
      EXPECT_EQ(picture(logged), expected);
      EXPECT_EQ(picture(made), expected);
      std::map<std::string, cd> mine;
      for (const auto& [id, term] : a.terms()) mine[term_letters(term, 3)] = term.get_coef();
      for (const auto& [id, term] : b.terms()) {
        const auto it = mine.find(term_letters(term, 3));
        if (it != mine.end() && it->second + (subtract ? -1.0 : 1.0) * term.get_coef() == cd(0)) ++cancelled;
      }
      // Freed ids are taken again in the same order.
      plain += later;
      logged += later;
      EXPECT_EQ(picture(logged), picture(plain));
    }
  }
  // Cancellations, which free ids, happen.
  EXPECT_GT(cancelled, 100u);
}

namespace {

// Letters and coefficients of `count` random terms on `qubits` qubits.
void random_letters(std::mt19937_64& engine, size_t count, size_t qubits, std::vector<std::string>& letters,
                    std::vector<cd>& coefs) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (size_t t = 0; t < count; ++t) {
    std::string s(qubits, 'I');
    for (char& c : s) c = "IXYZ"[engine() % 4];
    letters.push_back(std::move(s));
    coefs.emplace_back(value(engine), value(engine));
  }
}

// Letters -> (id, coefficient) of every term.
std::map<std::string, std::pair<uint64_t, cd>> by_letters(const PauliOperator& op, size_t qubits) {
  std::map<std::string, std::pair<uint64_t, cd>> out;
  for (const auto& [id, term] : op.terms()) out[term_letters(term, qubits)] = {id, term.get_coef()};
  return out;
}

}  // namespace

// Operators whose index outgrows a core's cache are summed looking a few
// terms ahead; the sum must still be that of their terms added one at a
// time: same letters, ids and coefficient bits, freed ids on both sides,
// merges, cancellations and new terms among them.
TEST(SumRoads, LargeSumsAreTheirTermsAddedOneByOne) {
  // 34000 terms take an index of 2^17 slots, past the size looked ahead from.
  constexpr size_t kQubits = 16, kTerms = 34000;
  std::mt19937_64 engine(2029);
  std::vector<std::string> a_letters, b_letters;
  std::vector<cd> a_coefs, b_coefs;
  random_letters(engine, kTerms, kQubits, a_letters, a_coefs);
  random_letters(engine, kTerms, kQubits, b_letters, b_coefs);
  // A third of b merges with a, a tenth cancels a term of a, the rest is new.
  for (size_t t = 0; t < kTerms; t += 3) b_letters[t] = a_letters[t];
  for (size_t t = 1; t < kTerms; t += 10) {
    b_letters[t] = a_letters[t];
    b_coefs[t] = -a_coefs[t];
  }
  PauliOperator a(a_letters, a_coefs, false), b(b_letters, b_coefs, false);
  // Freed ids in both: every seventh term of a, every eleventh of b.
  std::vector<std::string> a_gone, b_gone;
  std::vector<cd> a_gone_coefs, b_gone_coefs;
  for (size_t t = 5; t < kTerms; t += 7) a_gone.push_back(a_letters[t]), a_gone_coefs.push_back(a_coefs[t]);
  for (size_t t = 2; t < kTerms; t += 11) b_gone.push_back(b_letters[t]), b_gone_coefs.push_back(b_coefs[t]);
  a -= PauliOperator(a_gone, a_gone_coefs, false);
  b -= PauliOperator(b_gone, b_gone_coefs, false);
  for (const bool subtract : {false, true}) {
    SCOPED_TRACE(subtract ? "-=" : "+=");
    PauliOperator one_by_one(a);
    for (const auto& [id, term] : b.terms()) {
      if (subtract)
        one_by_one.update_by_sub(term);
      else
        one_by_one.update_by_add(term);
    }
    const auto expected = by_letters(one_by_one, kQubits);
    PauliOperator plain(a), logged(a);
    sum_on_both_roads(plain, logged, b, subtract);
    EXPECT_TRUE(by_letters(plain, kQubits) == expected);
    EXPECT_TRUE(by_letters(logged, kQubits) == expected);
  }
}
