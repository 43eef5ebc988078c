// Expressions over thousands of distinct elements: one recipe is followed on
// expressions, on forward-mode dual numbers (value and derivative by every
// element) and on texts written by the documented rules, and the three agree.
// No node keeps copies of its operands' variables, so a sum of n elements
// holds n variables rather than n^2/2.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <sstream>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

using VQCParamSystem::ParamPlaceholder;

// A value with its derivative by every element, carried forwards.
struct Dual {
  double value;
  Eigen::VectorXd derivative;
  Dual operator+(const Dual& other) const { return {value + other.value, derivative + other.derivative}; }
  Dual operator+(double number) const { return {value + number, derivative}; }
  Dual operator*(const Dual& other) const {
    return {value * other.value, other.value * derivative + value * other.derivative};
  }
  Dual operator*(double number) const { return {value * number, number * derivative}; }
};

// The text of an expression: sums in parentheses, products bare, numbers as
// a default-formatted stream writes them, a number's product with it first.
struct Text {
  std::string text;
  static std::string number_text(double number) {
    std::ostringstream out;
    out << number;
    return out.str();
  }
  Text operator+(const Text& other) const { return {"(" + text + "+" + other.text + ")"}; }
  Text operator+(double number) const { return *this + Text{number_text(number)}; }
  Text operator*(const Text& other) const { return {text + "*" + other.text}; }
  Text operator*(double number) const { return {number_text(number) + "*" + text}; }
};

enum class Step { add_element, multiply_element, add_number, multiply_number };

// Folds the elements in order, taking the next element or number at each
// step; the numbers' logarithms average zero, so long products stay in range.
struct Recipe {
  std::vector<Step> steps;
  std::vector<double> numbers;

  template <class Value>
  Value fold(const std::vector<Value>& elements) const {
    Value e = elements[0];
    size_t next = 1;
    for (size_t k = 0; k < steps.size(); ++k) {
      switch (steps[k]) {
        case Step::add_element: e = e + elements[next++]; break;
        case Step::multiply_element: e = e * elements[next++]; break;
        case Step::add_number: e = e + numbers[k]; break;
        case Step::multiply_number: e = e * numbers[k]; break;
      }
    }
    return e;
  }
};

Recipe recipe_of(size_t elements, const std::vector<Step>& choices, uint64_t seed) {
  const std::vector<double> numbers = {0.8, 1.25, -1.0, 2.5, 0.4};
  std::mt19937_64 engine(seed);
  Recipe recipe;
  for (size_t taken = 1; taken < elements;) {
    const Step step = choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(engine)];
    if (step == Step::add_element || step == Step::multiply_element) ++taken;
    recipe.steps.push_back(step);
    recipe.numbers.push_back(numbers[std::uniform_int_distribution<size_t>(0, numbers.size() - 1)(engine)]);
  }
  return recipe;
}

TEST(DistinctElements, ValuesGradientsTextsAndVariablesMatchTheReferences) {
  constexpr size_t kElements = 3000;
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"sums", {Step::add_element}},
      {"products", {Step::multiply_element}},
      {"sums and products", {Step::add_element, Step::multiply_element}},
      {"every step", {Step::add_element, Step::multiply_element, Step::add_number, Step::multiply_number}},
  };
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({kElements});
  std::vector<double> values(kElements);
  std::mt19937_64 engine(11);
  for (double& v : values) v = std::uniform_real_distribution<double>(0.9, 1.1)(engine);

  std::vector<ParamExpression> expressions;
  std::vector<Dual> duals;
  std::vector<Text> texts;
  for (size_t i = 0; i < kElements; ++i) {
    expressions.emplace_back(ParamPlaceholder{parameter, i});
    duals.push_back({values[i], Eigen::VectorXd::Unit(kElements, Eigen::Index(i))});
    texts.push_back({"Param([" + std::to_string(i) + "])"});
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].first);
    const Recipe recipe = recipe_of(kElements, cases[c].second, 100 + c);
    ParamExpression e = recipe.fold(expressions);
    const Dual expected = recipe.fold(duals);
    EXPECT_EQ(e.to_string(), recipe.fold(texts).text);

    const VQCParamSystem::VariableSet variables = e.variables();
    EXPECT_EQ(variables.size(), kElements);
    // One owner in the expression's node, one in the set just returned.
    for (const auto& variable : variables) ASSERT_EQ(variable.use_count(), 2);

    ParameterBinding binding(*parameter, values.data());
    e.calculate_expression_val();
    // The same operations on the same numbers in the same order round alike.
    EXPECT_EQ(e.get_expression_val(), expected.value);
    e.calculate_gradient_val(1.0);
    for (size_t i = 0; i < kElements; ++i) {
      const double reference = expected.derivative[Eigen::Index(i)];
      ASSERT_NEAR(parameter->gradient_at(i), reference, 1e-11 * std::max(1.0, std::abs(reference))) << "element " << i;
    }
  }
}

}  // namespace
}  // namespace variational_test
