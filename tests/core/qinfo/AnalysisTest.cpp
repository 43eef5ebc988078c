/*
 * Checks the values and the refusals of the Hellinger measures, both forms of KL_divergence,
 * Gradient and Divergence. Expected numbers come from closed formulas or small sums done by hand,
 * with exact comparison where the result must carry no rounding at all. Refusals are caught
 * through reference::error_text and compared with literal texts, whole or by their beginning, so a
 * change of wording, spacing or line breaks in those messages fails here. The tests share only two
 * stateless helpers and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RozudavInformation/Analysis.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::RozudavInformation;
using Doubles = std::vector<double>;

namespace {

// The size assertion returns from this helper before the loop could read past the shorter vector.
// It does not stop the calling test, which goes on to its next line.
void expect_near(const Doubles& found, const Doubles& expected, double tolerance = 1e-12) {
  ASSERT_EQ(found.size(), expected.size());
  for (size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k], expected[k], tolerance) << k;
}

// Weights each square by its position counted from 1: at (0.5, -1, 2) it gives 0.25 + 2 + 12 =
// 14.25.
double quadratic(std::vector<double> x) {
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += double(i + 1) * x[i] * x[i];
  return sum;
}

}  // namespace

TEST(QIAnalysis, HellingerAgainstItsFormula) {
  using Text = std::unordered_map<std::string, double>;
  using Index = std::unordered_map<int64_t, double>;
  EXPECT_EQ(hellinger_distance(Text{{"a", 0.3}, {"b", 0.7}}, Text{{"a", 0.3}, {"b", 0.7}}), 0.0);
  EXPECT_DOUBLE_EQ(hellinger_fidelity(Text{{"a", 0.3}, {"b", 0.7}}, Text{{"a", 0.3}, {"b", 0.7}}), 1.0);
  // A key found in only one distribution counts as probability 0 in the other, so disjoint
  // outcomes reach the maximum: sqrt(1 + 1) / sqrt(2) = 1.
  EXPECT_DOUBLE_EQ(hellinger_distance(Text{{"a", 1}}, Text{{"b", 1}}), 1.0);
  EXPECT_DOUBLE_EQ(hellinger_fidelity(Text{{"a", 1}}, Text{{"b", 1}}), 0.0);
  // Outcome 1 is absent from the second distribution and adds sqrt(0.5)^2 = 0.5. The distance
  // comes to about 0.5412.
  const double expected = std::sqrt(std::pow(std::sqrt(0.5) - 1, 2) + 0.5) / std::sqrt(2.0);
  EXPECT_NEAR(hellinger_distance(Index{{0, 0.5}, {1, 0.5}}, Index{{0, 1.0}}), expected, 1e-15);
  // Fidelity is (1 - d^2)^2: here d^2 is about 0.2929, so the result is about 0.5.
  EXPECT_NEAR(hellinger_fidelity(Index{{0, 0.5}, {1, 0.5}}, Index{{0, 1.0}}), std::pow(1 - expected * expected, 2),
              1e-15);
  // Sums within 1e-6 are accepted and normalised.
  const double a = 0.5000005 / 1.0000005, b = 0.5 / 1.0000005;
  // The first input sums to 1.0000005 and must be divided by that sum before the roots are taken.
  // The 1e-15 tolerance would expose a missing division.
  const double normalised = std::sqrt(std::pow(std::sqrt(a) - std::sqrt(0.5), 2) + std::pow(std::sqrt(b) - std::sqrt(0.5), 2)) / std::sqrt(2.0);
  EXPECT_NEAR(hellinger_distance(Index{{0, 0.5000005}, {1, 0.5}}, Index{{0, 0.5}, {1, 0.5}}), normalised, 1e-15);

  const std::string negative_head =
      "\nError: \t<Code Pos> Analysis hellinger_distance\n\t<Requestment>Probability vals should be no negative.\n";
  const std::string sum_p =
      "Error:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be 1\n\t<Problem> "
      "Here, the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n";
  // Unlike the text for p, this one begins with a line break. The comparison is exact, so the two
  // cannot share one string.
  const std::string sum_q = "\nError:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum "
                            "should be 1\n\t<Problem> Here, the probability values'sum of q is not 1 using +- 1e-6 as "
                            "tolerance \n";
  struct Case {
    Index p, q;
    std::string text;
  };
  // The negative inputs still sum to 1 (-0.5 + 1.5), so only the sign check can refuse them.
  // 1.00001 misses the sum by 1e-5, ten times the tolerance, and an empty distribution sums to 0.
  const std::vector<Case> cases = {
      {{{0, -0.5}, {1, 1.5}}, {{0, 1}}, negative_head + "\t<Problem> Here be negative numbers in the first input probability distribution.\n"},
      {{{0, 1}}, {{0, -0.5}, {1, 1.5}}, negative_head + "\t<Problem> Here be negative numbers in the second input probability distribution.\n"},
      {{{0, 1.00001}}, {{0, 1}}, sum_p},
      {{}, {{0, 1}}, sum_p},
      {{{0, 1}}, {}, sum_q},
  };
  for (const auto& c : cases) EXPECT_EQ(reference::error_text([&] { hellinger_distance(c.p, c.q); }), c.text);
}

TEST(QIAnalysis, DiscreteKullbackLeibler) {
  // The second term has p = 0 and must count as 0, not as the NaN that 0 * log(0) gives. What
  // remains is 1 * log(1 / 0.5).
  EXPECT_NEAR(KL_divergence(Doubles{1, 0}, Doubles{0.5, 0.5}), std::log(2.0), 1e-15);
  EXPECT_EQ(KL_divergence(Doubles{0.25, 0.75}, Doubles{0.25, 0.75}), 0.0);
  const Doubles p = {0.1, 0.2, 0.3, 0.4}, q = {0.4, 0.3, 0.2, 0.1};
  double expected = 0;
  for (size_t i = 0; i < p.size(); ++i) expected += p[i] * std::log(p[i] / q[i]);
  EXPECT_NEAR(KL_divergence(p, q), expected, 1e-15);
  // Where p is positive and q is 0 the divergence is infinite. That is a result, not an error.
  EXPECT_EQ(KL_divergence(Doubles{0.5, 0.5}, Doubles{1, 0}), std::numeric_limits<double>::infinity());

  const auto head = [](const std::string& request, const std::string& problem) {
    return "Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> " + request + "\n\t<Problem> Here, " + problem;
  };
  const std::string negative = "Probability values should not be negative";
  const std::string sum = "Probability values'sum should be 1";
  // The values sum to 0 as well, so this also fixes the order: the sign is reported ahead of the
  // sum. Positions count from 0.
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{0.5, -0.5}, Doubles{0.5, 0.5}); }),
            head(negative, "the 1th probability value of p is negative\n"));
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{0.5, 0.5}, Doubles{-0.5, 1.5}); }),
            head(negative, "the 0th probability value of q is negative\n"));
  // NaN gets the message for negative values, so the check must reject whatever is not at least 0;
  // a plain x < 0 would let NaN through.
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{0.5, std::nan("")}, Doubles{0.5, 0.5}); }),
            head(negative, "the 1th probability value of p is negative\n"));
  // Two empty inputs agree in size, and the refusal comes from p's sum being 0.
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{}, Doubles{}); }),
            head(sum, "the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n"));
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{0.5, 0.6}, Doubles{0.5, 0.5}); }),
            head(sum, "the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n"));
  EXPECT_EQ(reference::error_text([] { KL_divergence(Doubles{0.5, 0.5}, Doubles{0.5, 0.4}); }),
            head(sum, "the probability values'sum of q is not 1 using +- 1e-6 as tolerance \n"));
  EXPECT_THROW(KL_divergence(Doubles{0.5, 0.5}, Doubles{1}), std::invalid_argument);
}

TEST(QIAnalysis, ContinuousKullbackLeibler) {
  // The returned function captures mean and sigma by value, so it stays usable after this call has
  // ended.
  const auto gaussian = [](double mean, double sigma) {
    return [=](double x) { return std::exp(-0.5 * std::pow((x - mean) / sigma, 2)) / (sigma * std::sqrt(2 * M_PI)); };
  };
  // KL(N(0,1) || N(1,2)) = log(2) + (1 + 1) / 8 - 1/2
  const double closed = std::log(2.0) + 2.0 / 8.0 - 0.5;
  // The interval reaches twelve standard deviations of p on both sides, so the cut-off tails are
  // negligible beside the 1e-6 tolerance. The closed value is about 0.4431.
  EXPECT_NEAR(KL_divergence(gaussian(0, 1), gaussian(1, 2), -12, 12, 1e-3), closed, 1e-6);
  // Counts evaluations of either density, to show that an empty or reversed interval returns 0
  // without evaluating them.
  int calls = 0;
  const auto counted = [&](double) { ++calls; return 1.0; };
  EXPECT_EQ(KL_divergence(counted, counted, 1, 1, 1e-4), 0.0);
  EXPECT_EQ(KL_divergence(counted, counted, 2, 1, 1e-4), 0.0);
  EXPECT_EQ(calls, 0);
  // With a step of zero or below, x would never reach the end, and an infinite end can never be
  // reached. All three are refused up front.
  EXPECT_THROW(KL_divergence(counted, counted, 0, 1, 0), std::invalid_argument);
  EXPECT_THROW(KL_divergence(counted, counted, 0, 1, -1e-3), std::invalid_argument);
  EXPECT_THROW(KL_divergence(counted, counted, 0, INFINITY, 1e-3), std::invalid_argument);
  const std::string p_negative =
      "Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values should not be negative\n\t<Problem> "
      "Here, generate a negative probability value by probability density function p \n";
  EXPECT_EQ(reference::error_text([] { KL_divergence([](double) { return -1.0; }, [](double) { return 1.0; }, 0, 1, 0.1); }),
            p_negative);
  // NaN and infinite values are refused where they are met, naming x.
  const auto not_finite = [](const std::string& value, const std::string& which, const std::string& x) {
    return "Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values should be finite\n\t<Problem> "
           "Here, generate the value " + value + " by probability density function " + which + " at x = " + x + " \n";
  };
  EXPECT_EQ(reference::error_text([] { KL_divergence([](double) { return 1.0; }, [](double) { return std::nan(""); }, 0, 1, 0.1); }),
            not_finite("nan", "q", "0"));
  // Both densities are infinite at the first point and the message names p, so p is checked before
  // q.
  EXPECT_EQ(reference::error_text([] { KL_divergence([](double) { return INFINITY; }, [](double) { return INFINITY; }, 0, 1, 0.01); }),
            not_finite("inf", "p", "0"));
  // The step 0.25 visits 0, 0.25 and 0.5. q turns infinite above 0.3, so 0.5 is the first point to
  // be reported.
  EXPECT_EQ(reference::error_text([] {
              KL_divergence([](double) { return 1.0; }, [](double x) { return x > 0.3 ? INFINITY : 1.0; }, 0, 1, 0.25);
            }),
            not_finite("inf", "q", "0.5"));
  // Minus infinity is reported as negative, not as a value that is not finite.
  EXPECT_EQ(reference::error_text([] { KL_divergence([](double) { return -INFINITY; }, [](double) { return 1.0; }, 0, 1, 0.1); }),
            p_negative);
  // From x = 0.5 on q is 0 while p is 1, so the result is infinite and nothing is thrown.
  EXPECT_EQ(KL_divergence([](double) { return 1.0; }, [](double x) { return x < 0.5 ? 1.0 : 0.0; }, 0, 1, 0.1),
            std::numeric_limits<double>::infinity());
}

TEST(QIAnalysis, ContinuousKullbackLeiblerRefusesStepsThatCannotFinish) {
  // From 2^53 = 9007199254740992 upwards doubles lie 2 apart, so adding 1 can round back to the
  // same number and the walk would never end.
  const double two53 = std::ldexp(1.0, 53);
  const auto one = [](double) { return 1.0; };
  const std::string stalls = "KL_divergence: the step is too small for the interval: x + dx rounds back to x near x = ";
  const std::string too_many = "KL_divergence: the step is too small for the interval: it takes ";
  struct Case {
    double start, end, dx;
    std::string text_start;
  };
  // In the cases with a full text the reported x is the end of the interval farthest from zero,
  // where doubles are widest apart. In the last case the step does move x, but the width 2e308
  // overflows, so the step count is infinite.
  const std::vector<Case> cases = {
      {two53 - 10, two53 + 10, 1, stalls + "9007199254741002, where doubles lie 2 apart (dx = 1)"},
      // x = 2^53 + 1 ties back to 2^53, though 2^53 + 2 + 1 ties away.
      {two53, two53 + 2, 1, stalls},
      {-two53 - 10, -two53 + 10, 1, stalls + "-9007199254741002, where doubles lie 2 apart (dx = 1)"},
      {1e300, 2e300, 1e283, stalls},
      {0, 1, 1e-13, too_many + "1e+13 steps, more than the limit of 1e12"},
      {-1e308, 1e308, 1e293, too_many + "inf steps, more than the limit of 1e12"},
  };
  for (const auto& c : cases) {
    const std::string text = reference::error_text([&] { KL_divergence(one, one, c.start, c.end, c.dx); });
    // rfind with position 0 can match only at the very start, so this is a prefix test; some cases
    // give only the beginning of the message.
    EXPECT_EQ(text.rfind(c.text_start, 0), 0u) << text;
  }
  // A step just past half the spacing moves x by one whole spacing.
  std::vector<double> points;
  // Used in place of p, it records each x. The exact lists below thus also require p to be
  // evaluated once per point and never at the end point.
  const auto record = [&](double x) { points.push_back(x); return 1.0; };
  const double two52 = std::ldexp(1.0, 52);
  // At 2^52 doubles lie 1 apart, so adding 0.5001 rounds up to the next integer. The walk takes
  // four points rather than the eight that the width over dx suggests.
  EXPECT_EQ(KL_divergence(record, one, two52, two52 + 4, 0.5001), 0.0);
  EXPECT_EQ(points, (Doubles{two52, two52 + 1, two52 + 2, two52 + 3}));
  points.clear();
  // Starting at -2^53 and moving towards zero, the spacing is 1, so the same step that stalls
  // above 2^53 works here.
  EXPECT_EQ(KL_divergence(record, one, -two53, -two53 + 3, 1), 0.0);
  EXPECT_EQ(points, (Doubles{-two53, -two53 + 1, -two53 + 2}));
}

TEST(QIAnalysis, GradientFollowsTheDocumentedFormulas) {
  const Gradient gradient;
  // Inner points use central differences, (4 - 0) / 2 = 2 and (9 - 1) / 2 = 4. Edge order 1 takes
  // the plain slopes 1 and 5 at the ends.
  expect_near(gradient(Doubles{0, 1, 4, 9}, 1.0, 1), {1, 2, 4, 5});
  // Edge order 2 uses three points at each end: (-3*0 + 4*1 - 4) / 2 = 0 and (3*9 - 4*4 + 1) / 2 =
  // 6, exact for x^2.
  expect_near(gradient(Doubles{0, 1, 4, 9}, 1.0, 2), {0, 2, 4, 6});
  // Non-uniform grid: f = x^2 on x = 0, 1, 3, 4 (steps 1, 2, 1).
  const Doubles x = {0, 1, 3, 4}, f = {0, 1, 9, 16};
  // Edge order 1: one-sided slopes at the ends; second-order interior.
  // Interior i=1: a=1, b=2: -2/3*0 + 1/2*1 + 1/6*9 = 2; i=2: a=2, b=1: -1/6*1 - 1/2*9 + 2/3*16 = 6.
  expect_near(gradient(f, x, 1), {1, 2, 6, 7});
  // Edge order 2 is exact for x^2: 2x.
  expect_near(gradient(f, x, 2), {0, 2, 6, 8});
  // Equal steps reduce to the uniform formulas.
  expect_near(gradient(Doubles{0, 1, 4, 9}, Doubles{0, 1, 2, 3}, 2), {0, 2, 4, 6});
  // Along an axis of a 2 x 3 array.
  expect_near(gradient(Doubles{0, 1, 4, 10, 11, 14}, {2, 3}, Doubles{0, 1, 2}, 1, 1), {1, 2, 3, 1, 2, 3});
  // Along axis 0 each column holds two values 5 apart, for example (10 - 0) / 5 = 2. Both of its
  // points are ends and share that slope.
  expect_near(gradient(Doubles{0, 1, 4, 10, 11, 14}, {2, 3}, Doubles{0, 5}, 0, 1), {2, 2, 2, 2, 2, 2});

  const std::string sizes =
      "Warrning: {Position:RozudavInformation > Analysis > Gradient > operator()}, {Problem: The input parameters are "
      "incorrect. > The sizes of fun_vals and xs are different.";
  EXPECT_EQ(reference::error_text([&] { gradient(Doubles{1, 2, 3}, Doubles{0, 1}, 1); }), sizes);
  // Edge order 2 needs three values, so two are refused. Only the beginning of this message is
  // fixed.
  const std::string few = reference::error_text([&] { gradient(Doubles{1, 2}, 1.0, 2); });
  EXPECT_EQ(few.rfind("Warrning: {Position:RozudavInformation > Analysis > Gradient > operator()}", 0), 0u) << few;
  // error_text returns "no exception" when nothing is thrown, so these two lines require a refusal
  // but leave its wording open.
  EXPECT_NE(reference::error_text([&] { gradient(Doubles{1}, 1.0, 1); }), "no exception");
  EXPECT_NE(reference::error_text([&] { gradient(Doubles{1, 2}, Doubles{0, 1}, 2); }), "no exception");
}

TEST(QIAnalysis, DivergenceOfAQuadraticField) {
  const Divergence divergence;
  const Doubles x = {0.5, -1.0, 2.0};
  // d/dx_i of sum (i+1) x_i^2 is 2 (i+1) x_i: 1 - 4 + 12 = 9.
  EXPECT_NEAR(divergence(quadratic, x, 1e-4), 9.0, 1e-6);
  // The list picks one scheme per coordinate. Central differences are exact for a quadratic apart
  // from rounding, so this must give the same 9 as the call without a list.
  EXPECT_NEAR(divergence(quadratic, x, {Divergence::CENTRAL, Divergence::CENTRAL, Divergence::CENTRAL}, 1e-4), 9.0, 1e-6);
  // Forward and backward differences are first order: off by (i+1) h each.
  EXPECT_NEAR(divergence(quadratic, x, {Divergence::FORWARD, Divergence::BACKWARD, Divergence::CENTRAL}, 1e-4),
              9.0 + 1e-4 - 2e-4, 1e-6);
  // With no coordinates the sum of derivatives is empty, so the result is exactly 0 and not an
  // error.
  EXPECT_EQ(divergence(quadratic, Doubles{}, 1e-4), 0.0);
  // One scheme for three coordinates is refused: a short list is not stretched over the remaining
  // ones.
  EXPECT_EQ(reference::error_text([&] { divergence(quadratic, x, {Divergence::CENTRAL}, 1e-4); }),
            "Warrning: {Position:RozudavInformation > Analysis > KLDivergence > operator()}, {Problem: The input "
            "parameters are incorrect. > The sizes of fun_dts and xs are different.");
}
