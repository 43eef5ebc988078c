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
      logged.terms();  // the table of terms sends the sum down the logged road
      if (subtract) {
        plain -= b;
        logged -= b;
      } else {
        plain += b;
        logged += b;
      }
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
