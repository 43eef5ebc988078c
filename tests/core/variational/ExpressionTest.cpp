// Parameter expressions: values and reverse-mode gradients against central
// finite differences, texts, copies onto another Parameter, and refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

using VQCParamSystem::ExpressionNode;
using VQCParamSystem::ParamPlaceholder;

// Expressions are built from placeholders for the elements of a Parameter, evaluated while a
// ParameterBinding supplies numbers, and read back in two places: the value from the expression,
// the gradient from the Parameter, where it accumulates for as long as the binding lasts. The
// first tests compare both with finite differences and worked numbers. The later ones build
// expressions with heavily shared or very many nodes, and use the Parameter's owner count to tell
// whether nodes were freed, also with several threads at work.
struct ExpressionCase {
  const char* text;
  std::function<ParamExpression(const ParamExpression& x, const ParamExpression& y)> build;
};

// The Parameter has its shape but no data bound. A shape of {3, 2} means six elements, addressed
// by one flat position.
std::shared_ptr<Parameter> shaped(const std::vector<size_t>& dims) {
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info(dims);
  return parameter;
}

// Value of the expression for bound values, evaluated afresh.
double value_at(ParamExpression& e, Parameter& parameter, const std::vector<double>& values) {
  // The binding lasts for this call only, so a caller can compare several sets of values on one
  // expression without any of them staying bound.
  ParameterBinding binding(parameter, values.data());
  e.calculate_expression_val();
  return e.get_expression_val();
}

TEST(Expression, ValuesAndGradientsMatchFiniteDifferences) {
  // The text serves both as the label of a failure and as the exact string to_string must give.
  const std::vector<ExpressionCase> cases = {
      {"(Param([0])+Param([1]))", [](auto& x, auto& y) { return x + y; }},
      {"Param([0])*Param([1])", [](auto& x, auto& y) { return x * y; }},
      {"2.5*Param([0])", [](auto& x, auto&) { return x * 2.5; }},
      {"(Param([0])+3)", [](auto& x, auto&) { return x + 3.0; }},
      {"(Param([0])*Param([1])*Param([0])+1)", [](auto& x, auto& y) { return x * y * x + 1.0; }},
      {"-0.5*(Param([0])*(Param([1])+2)+Param([0]))",
       [](auto& x, auto& y) { return (x * (y + 2.0) + x) * -0.5; }},
      {"(Param([0])+Param([0]))", [](auto& x, auto&) { return x + x; }},
      {"4", [](auto&, auto&) { return ParamExpression(4.0); }},
      // Shared operands: each use reads the one node.
      {"((Param([0])*Param([1])+1)*(Param([0])*Param([1])+1)+(Param([0])*Param([1])+1))",
       [](auto& x, auto& y) {
         // One node is used three times. The text writes it out at each use, and the gradient has
         // to add up the shares of all three.
         const ParamExpression s = x * y + 1.0;
         return s * s + s;
       }},
      {"3*(Param([0])+Param([1]))*(Param([0])+Param([1]))*3*(Param([0])+Param([1]))",
       [](auto& x, auto& y) {
         // The product is 9 s^3 with s = x + y, so both derivatives are 27 s^2. At s = 0.7 - 1.3 =
         // -0.6 that is 9.72.
         const ParamExpression s = x + y;
         const ParamExpression t = s * 3.0;
         return t * s * t;
       }},
      {"(Param([0])*Param([0])+Param([0])*Param([0]))*(Param([0])*Param([0])+Param([0])*Param([0]))",
       [](auto& x, auto&) {
         // Sharing on two levels: the result is (2 x^2)^2 = 4 x^4, whose derivative 16 x^3 is
         // 5.488 at x = 0.7.
         const ParamExpression sq = x * x;
         const ParamExpression twice = sq + sq;
         return twice * twice;
       }},
  };
  auto parameter = shaped({2});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const ParamExpression y(ParamPlaceholder{parameter, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParamExpression e = c.build(x, y);
    EXPECT_EQ(e.to_string(), c.text);
    const std::vector<double> values = {0.7, -1.3};
    std::vector<double> gradient(2);
    {
      ParameterBinding binding(*parameter, values.data());
      // No calculate_expression_val comes first, so the gradient call has to obtain the operands'
      // values from the bound data by itself.
      e.calculate_gradient_val(1.0);
      // Taken while the binding holds, since value_at binds shifted values further down.
      gradient = parameter->gradients();
    }
    for (size_t i = 0; i < 2; ++i) {
      std::vector<double> up = values, down = values;
      up[i] += 1e-6;
      down[i] -= 1e-6;
      // The two points lie 2e-6 apart. For an element the expression does not use, both values are
      // equal and the difference is exactly 0.
      const double numeric = (value_at(e, *parameter, up) - value_at(e, *parameter, down)) / 2e-6;
      EXPECT_NEAR(gradient[i], numeric, 1e-7) << "element " << i;
    }
  }
}

TEST(Expression, WorkedCaseAndTexts) {
  auto parameter = shaped({3, 2});
  // Names the element in row 1, column 0. Flat positions run along the rows, so with two columns
  // this is 1 * 2 + 0 = 2.
  parameter->pos_at({1, 0}, "theta");
  const ParamExpression theta(ParamPlaceholder{parameter, parameter->pos_at("theta")});
  EXPECT_EQ(((theta + 0.5) * 2.0).to_string(), "2*(theta+0.5)");
  EXPECT_EQ(ParamExpression(ParamPlaceholder{parameter, 1}).to_string(), "Param([0,1])");
  // Numbers are written with six significant digits, so the text can be less exact than the factor
  // the expression holds.
  EXPECT_EQ((theta * 1234567.0).to_string(), "1.23457e+06*theta");
  // A factor this small turns the product into the constant 0, which no longer refers to theta. At
  // 1e-15 the variable is still kept.
  EXPECT_EQ((theta * 1e-16).to_string(), "0");
  EXPECT_TRUE((theta * 1e-16).is_constant());
  EXPECT_FALSE((theta * 1e-15).is_constant());

  // (x + 2) * x at x = 3 is 15; its derivative 2x + 2 = 8.
  std::vector<double> values(6, 0.0);
  values[2] = 3.0;
  ParamExpression e = (theta + 2.0) * theta;
  ParameterBinding binding(*parameter, values.data());
  e.calculate_expression_val();
  EXPECT_DOUBLE_EQ(e.get_expression_val(), 15.0);
  e.calculate_gradient_val(1.0);
  EXPECT_DOUBLE_EQ(parameter->gradient_at(2), 8.0);
  // Under one binding a second call adds to the gradient instead of replacing it: 8 + 8 = 16.
  e.calculate_gradient_val(1.0);
  EXPECT_DOUBLE_EQ(parameter->gradient_at(2), 16.0);
}

TEST(Expression, VariablesPerNodeAndSharedUse) {
  auto parameter = shaped({2});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  // Both operands are the same node, so there is one variable although it is used twice.
  ParamExpression twice = x + x;
  EXPECT_EQ(twice.variables().size(), 1u);
  // A second placeholder for the same element makes a variable of its own. The set therefore holds
  // two, yet both add their 1 to the gradient of element 0, which gives 2.
  ParamExpression separate = x + ParamExpression(ParamPlaceholder{parameter, 0});
  EXPECT_EQ(separate.variables().size(), 2u);
  const std::vector<double> values = {0.1, 0.2};
  ParameterBinding binding(*parameter, values.data());
  separate.calculate_gradient_val(1.0);
  EXPECT_DOUBLE_EQ(parameter->gradient_at(0), 2.0);

  // The 99 is a marker: a refused is_variable must leave the output as it was, and an accepted one
  // must overwrite both fields.
  ParamPlaceholder out{nullptr, 99};
  EXPECT_FALSE((x + 1.0).is_variable(out));
  EXPECT_EQ(out.m_pos, 99u);
  EXPECT_TRUE(x.is_variable(out));
  EXPECT_EQ(out.m_parameter, parameter);
  EXPECT_EQ(out.m_pos, 0u);
}

TEST(Expression, CopiesOntoAnotherParameter) {
  auto source = shaped({2});
  auto target = shaped({3});
  const ParamExpression x(ParamPlaceholder{source, 0});
  const ParamExpression y(ParamPlaceholder{source, 1});
  ParamExpression e = x * y + 1.0;
  // The map takes old positions to new ones and must name every element in use; position 1 is
  // missing here.
  EXPECT_THROW(e.another_object(target, {{0, 2}}), std::out_of_range);
  // Element 0 moves to position 2 and element 1 to position 0, so the copy reads 3 * 5 + 1 = 16
  // from the values below.
  ParamExpression copy = e.another_object(target, {{0, 2}, {1, 0}});
  EXPECT_EQ(copy.parameter(), target);
  EXPECT_EQ(copy.to_string(), "(Param([2])*Param([0])+1)");
  const std::vector<double> values = {5.0, 0.0, 3.0};
  ParameterBinding binding(*target, values.data());
  copy.calculate_expression_val();
  EXPECT_DOUBLE_EQ(copy.get_expression_val(), 16.0);
  // A constant refers to no element, so an empty map is enough.
  EXPECT_EQ(ParamExpression(2.0).another_object(target, {}).to_string(), "2");
}

TEST(Expression, Refusals) {
  auto a = shaped({1});
  // Same shape as the first, but another object: operands must share the very same Parameter.
  auto b = shaped({1});
  const ParamExpression x(ParamPlaceholder{a, 0});
  const ParamExpression z(ParamPlaceholder{b, 0});
  reference::expect_error<std::runtime_error>(
      [&] { (void)(x + z); }, "AddParamExpression : left operand and right operand should have same parameter.");
  reference::expect_error<std::runtime_error>(
      [&] { (void)(x * z); }, "MulParamExpression : left operand and right operand should have same parameter.");
  // A placeholder without a Parameter can be made, and fails only when something needs the
  // Parameter, whether it stands on the left or on the right.
  const ParamExpression loose(ParamPlaceholder{nullptr, 0});
  reference::expect_error<std::runtime_error>([&] { (void)(x + loose); }, "AddParamExpression: collect_variables failed");
  reference::expect_error<std::runtime_error>([&] { (void)(loose * x); }, "MulParamExpression: collect_variables failed");
  reference::expect_error<std::runtime_error>([&] { (void)loose.to_string(); },
                                              "VQCParamSystem::Variable::get_name : parameter should be set.");
  // A number brings no Parameter to compare with, so this product is accepted.
  EXPECT_NO_THROW((void)(loose * 2.0));

  // An empty handle is refused by every operation that needs a node.
  ParamExpression empty;
  const std::vector<std::function<void()>> uses = {
      [&] { empty.calculate_expression_val(); }, [&] { empty.calculate_gradient_val(1.0); },
      [&] { (void)empty.to_string(); },          [&] { (void)(empty + 1.0); },
      [&] { (void)(empty * x); },                [&] { (void)(x + empty); },
  };
  for (const auto& use : uses) EXPECT_THROW(use(), std::runtime_error);
}

// Doubling by e = e + e (or squaring by e = e * e) makes a tree of 2^k
// leaves from k + 1 nodes; values, gradients and copies take one visit per node.
TEST(Expression, SharedDoublingsAreEvaluatedPerNode) {
  // 2^40 is about 1.1e12 leaves, so a walk that visited each use instead of each node would not
  // finish in reasonable time.
  constexpr int kSteps = 40;
  const double two_to_steps = std::ldexp(1.0, kSteps);
  auto parameter = shaped({2});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  ParamExpression doubled = x, squared = x;
  for (int i = 0; i < kSteps; ++i) {
    doubled = doubled + doubled;
    squared = squared * squared;
  }
  // At x = 0.3 the doubled value is exactly 2^40 * 0.3, its derivative 2^40;
  // x^(2^40) at x = -1 is 1 with derivative 2^40 * (-1)^(2^40 - 1) = -2^40.
  const std::vector<double> at_doubled = {0.3, 0.0}, at_squared = {-1.0, 0.0}, at_copy = {0.0, 0.25};
  // Doubling a binary floating-point number is exact, so these comparisons need no tolerance.
  EXPECT_EQ(value_at(doubled, *parameter, at_doubled), two_to_steps * 0.3);
  EXPECT_EQ(value_at(squared, *parameter, at_squared), 1.0);
  {
    ParameterBinding binding(*parameter, at_doubled.data());
    doubled.calculate_gradient_val(1.0);
    EXPECT_EQ(parameter->gradient_at(0), two_to_steps);
  }
  {
    ParameterBinding binding(*parameter, at_squared.data());
    // The argument scales the whole gradient, here by one half. The gradient of the binding above
    // must not carry over into this one.
    squared.calculate_gradient_val(0.5);
    EXPECT_EQ(parameter->gradient_at(0), -0.5 * two_to_steps);
  }
  // The copy has to keep the sharing too, or it would grow to 2^40 leaves. It reads element 1, and
  // element 0 is bound to 0 below so that a wrong position would show.
  ParamExpression copy = doubled.another_object(parameter, {{0, 1}});
  EXPECT_EQ(value_at(copy, *parameter, at_copy), two_to_steps * 0.25);
}

// The text of k doublings of a ten-letter variable is
// "(" + text(k-1) + "+" + text(k-1) + ")": 13 * 2^k - 3 characters.
TEST(Expression, TextsPastTheLimitAreRefused) {
  auto parameter = shaped({1});
  ParamExpression e(ParamPlaceholder{parameter, 0});
  std::string expected = "Param([0])";
  const std::string refusal = "ParamExpression::to_string : the text would be longer than " +
                              std::to_string(VQCParamSystem::kExpressionTextLimit) +
                              " characters, the limit of an expression's text";
  // At k = 64 the text would have about 2.4e20 characters, more than a 64-bit count can hold, so a
  // length that wrapped around could slip under the limit.
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE(k);
    e = e + e;
    // The full string is compared only up to 13 * 1024 - 3 = 13,309 characters; beyond that the
    // length has to do.
    if (k <= 10) {
      expected = "(" + expected + "+" + expected + ")";
      EXPECT_EQ(e.to_string(), expected);
    }
    // For k = 1 this is 23: two names of ten characters, two parentheses and a plus. A double
    // holds the large lengths without overflow.
    const double length = 13.0 * std::ldexp(1.0, k) - 3.0;
    if (length <= VQCParamSystem::kExpressionTextLimit)
      EXPECT_EQ(e.to_string().size(), static_cast<size_t>(length));
    else
      reference::expect_error<std::length_error>([&] { (void)e.to_string(); }, refusal);
  }
}

TEST(Expression, NonFiniteNumbersWrittenIntoAnExpression) {
  auto parameter = shaped({1});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const double inf = std::numeric_limits<double>::infinity();
  // Nothing is bound, so only the numbers written into the expression are examined. 1e300 is large
  // but finite, and the result is empty.
  EXPECT_FALSE(((x + 2.0) * x * 1e300).non_finite_number());
  // NaN differs from itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(*(x * std::nan("")).non_finite_number()));
  // The number sits inside the right operand, so the search must go through both operands and keep
  // the sign.
  EXPECT_EQ(*((x + x) * (x + -inf)).non_finite_number(), -inf);
  EXPECT_EQ(*(ParamExpression(inf) * x).non_finite_number(), inf);
}

TEST(Expression, EvaluatingWithNothingBoundRaises) {
  auto parameter = shaped({2});
  ParamExpression x(ParamPlaceholder{parameter, 1});
  reference::expect_error<std::runtime_error>([&] { x.calculate_expression_val(); }, "NdArray: No data is bound");
  {
    const std::vector<double> values = {1.0, 2.0};
    ParameterBinding binding(*parameter, values.data());
    x.calculate_expression_val();
    EXPECT_DOUBLE_EQ(x.get_expression_val(), 2.0);
  }
  // The binding has ended, and the value computed under it must not stand in for missing data.
  EXPECT_THROW(x.calculate_expression_val(), std::runtime_error);
}

// Long expressions. Freeing one node after another through nested
// destructors overflows the call stack well before a million nodes; the
// Parameter's owner count tells whether every node was freed.
constexpr int kChainSteps = 1000000;

// Builds kChainSteps steps of `step` from x, once on expressions and once on
// plain numbers (the same operations in the same order give the same
// rounding), compares the values, then frees the expression.
template <class Step>
void expect_chain_value_then_free(const char* name, Step step) {
  SCOPED_TRACE(name);
  auto parameter = shaped({2});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const ParamExpression y(ParamPlaceholder{parameter, 1});
  // Counted once x and y exist, so that what they hold belongs to the baseline and only the
  // chain's nodes can raise it.
  const long owners = parameter.use_count();
  // The second value is close to 1 so that a million multiplications stay in range:
  // 1.000001^1000000 is about 2.718.
  const std::vector<double> values = {0.5, 1.000001};
  ParamExpression e = x;
  double expected = values[0];
  for (int i = 0; i < kChainSteps; ++i) {
    e = step(e, x, y, i);
    // The step is generic and runs here on plain doubles, in the same order as on the expressions.
    expected = step(expected, values[0], values[1], i);
  }
  EXPECT_EQ(value_at(e, *parameter, values), expected);
  // Dropping the last handle frees the whole chain at this point, before the count is compared.
  e = ParamExpression();
  EXPECT_EQ(parameter.use_count(), owners);
}

TEST(Expression, MillionStepChainsAreFreed) {
  expect_chain_value_then_free("sums with a number", [](auto e, auto, auto, int) { return e + 1.0; });
  expect_chain_value_then_free("sums with an element", [](auto e, auto x, auto, int) { return e + x; });
  expect_chain_value_then_free("products with a number", [](auto e, auto, auto, int) { return e * 1.000001; });
  expect_chain_value_then_free("products with an element", [](auto e, auto, auto y, int) { return e * y; });
  // Mixes the kinds of node, so that freeing has to pass from one kind to the next all along the
  // chain.
  expect_chain_value_then_free("the four in turn", [](auto e, auto x, auto y, int i) {
    switch (i % 4) {
      case 0: return e + 1.0;
      case 1: return e * y;
      case 2: return e + x;
      default: return e * -0.5;
    }
  });
}

// Each step e -> e*0.5 + (e+1)*0.5 = e + 0.5 uses e twice, so the expression
// is a graph of shared operands rather than a tree.
ParamExpression half_steps(ParamExpression e, int steps) {
  // From 0.25 one step gives 0.125 + 0.625 = 0.75. The derivative stays 0.5 + 0.5 = 1 however many
  // steps follow.
  for (int i = 0; i < steps; ++i) e = e * 0.5 + (e + 1.0) * 0.5;
  return e;
}

TEST(Expression, FreeingALongGraphKeepsWhatAnotherOwnerHolds) {
  constexpr int kHalf = 100000;
  auto parameter = shaped({1});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const long owners = parameter.use_count();
  ParamExpression middle = half_steps(x, kHalf);
  ParamExpression whole = half_steps(middle, kHalf);
  const std::vector<double> values = {0.25};
  // Twice kHalf steps of 0.5 each add kHalf. The numbers involved are small multiples of 1/8, so
  // the sum is exact.
  EXPECT_EQ(value_at(whole, *parameter, values), 0.25 + kHalf);

  whole = ParamExpression();
  // The nodes below middle must still hold the Parameter. Freeing that went on past a node with
  // another owner would break the value and the gradient checked next.
  EXPECT_GT(parameter.use_count(), owners);
  EXPECT_EQ(value_at(middle, *parameter, values), 0.25 + 0.5 * kHalf);
  {
    ParameterBinding binding(*parameter, values.data());
    middle.calculate_gradient_val(1.0);
    EXPECT_EQ(parameter->gradient_at(0), 1.0);
  }
  EXPECT_EQ(parameter->reference_count(), 1u);
  // Now the last owner goes, and the count must return to the baseline.
  middle = ParamExpression();
  EXPECT_EQ(parameter.use_count(), owners);
}

// Two threads free two expressions over one long shared stem at once;
// whichever lets go last frees the stem.
TEST(Expression, LongSharedStemFreedFromTwoThreadsAtOnce) {
  auto parameter = shaped({1});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const long owners = parameter.use_count();
  // Which thread lets go last depends on timing, so several rounds give both orders a chance.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ParamExpression stem = x;
    for (int i = 0; i < kChainSteps / 2; ++i) stem = stem + x;
    std::vector<ParamExpression> branches = {stem * 2.0, stem + 1.0};
    // Leaves the two branches as the only owners of the stem. With this handle alive neither
    // thread would free it.
    stem = ParamExpression();
    // Holds each thread until both have arrived, so that the two releases overlap as far as
    // possible.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (ParamExpression& branch : branches)
      threads.emplace_back([&start, &branch] {
        start.arrive_and_wait();
        branch = ParamExpression();
      });
    // The count is settled only after both threads have finished freeing.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(parameter.use_count(), owners);
  }
}

// A walk looks up only the operands that have several owners. Other threads
// taking and dropping owners of operands meanwhile (one held by its parent
// alone, one by three parents) change their counts, never what the walk
// finds: the same text, variables and value at every turn.
TEST(Expression, WalksAgreeWhileOtherThreadsTakeAndDropOwners) {
  auto parameter = shaped({3});
  const ParamExpression x(ParamPlaceholder{parameter, 0});
  const ParamExpression y(ParamPlaceholder{parameter, 1});
  const ParamExpression z(ParamPlaceholder{parameter, 2});
  ParamExpression e;
  {
    // This handle ends with the block, so the owners counted below are nodes of the expression
    // alone: twice in the square and once in the outer sum.
    const ParamExpression shared = x * y + 1.0;
    e = (shared * shared + z * 2.0) * x + shared;
  }
  const std::string text = e.to_string();
  EXPECT_EQ(text,
            "(((Param([0])*Param([1])+1)*(Param([0])*Param([1])+1)+2*Param([2]))*Param([0])+"
            "(Param([0])*Param([1])+1))");
  // The path goes from the outer sum to the product with x, then to the inner sum, then to its
  // right operand z * 2. Both references point into the expression, which must stay unchanged
  // while the threads use them.
  const ExpressionNode& lone = e.node()->operands()[0]->operands()[0]->operands()[1];
  const ExpressionNode& shared = e.node()->operands()[1];
  // Checked before the threads start, because from then on the counts keep changing.
  EXPECT_EQ(lone.use_count(), 1);
  EXPECT_EQ(shared.use_count(), 3);

  const std::vector<double> values = {0.5, 2.0, 3.0};
  ParameterBinding binding(*parameter, values.data());
  std::atomic<bool> done = false;
  std::vector<std::thread> owners;
  // One thread for each operand, taking a copy of the node and dropping it at every turn.
  for (const ExpressionNode* operand : {&lone, &shared})
    owners.emplace_back([operand, &done] {
      while (!done.load()) ExpressionNode owner = *operand;
    });
  // Stops after the first failing turn instead of repeating its message. The checks inside do not
  // return from the test, so the threads are still told to stop and joined.
  for (int turn = 0; turn < 2000 && !HasFailure(); ++turn) {
    EXPECT_EQ(e.to_string(), text);
    EXPECT_EQ(e.variables().size(), 3u);
    e.calculate_expression_val();
    // The shared part is 0.5 * 2 + 1 = 2 and z * 2 is 6, so the value is (4 + 6) * 0.5 + 2 = 7.
    EXPECT_EQ(e.get_expression_val(), (2.0 * 2.0 + 6.0) * 0.5 + 2.0);
  }
  // Has to come before the joins, since the threads loop until they see it.
  done = true;
  for (std::thread& owner : owners) owner.join();
}

}  // namespace
}  // namespace variational_test
