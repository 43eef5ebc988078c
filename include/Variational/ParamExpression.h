#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Variational/Parameter.h"

namespace Korvo3::VQCParamSystem {

using PositionMap = std::unordered_map<size_t, size_t>;

// One element of a Parameter: the array and the element's flat position.
struct ParamPlaceholder {
  std::shared_ptr<Parameter> m_parameter;
  size_t m_pos = ~size_t{0};

  ParamPlaceholder another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const;
};

// The variable of one element reference. While it lives it counts as a use
// of its Parameter, which then keeps its shape.
class Variable {
 public:
  Variable() = default;
  explicit Variable(const ParamPlaceholder& placeholder);
  Variable(const Variable& other);
  Variable& operator=(const Variable&) = delete;
  ~Variable();

  double get_val() const;
  void set_zero_gradient();
  void accumulate_gradient(double g);
  double get_gradient() const;
  const ParamPlaceholder& placeholer() const { return m_placeholder; }
  std::string get_name() const;
  Variable another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const;

 private:
  Parameter& parameter_for(const char* operation) const;
  ParamPlaceholder m_placeholder;
};

using VariableSet = std::set<std::shared_ptr<Variable>>;

class ParamExpressionInterface;
using ExpressionNode = std::shared_ptr<ParamExpressionInterface>;

// One node of an expression. Operands are shared, not copied (after
// `for i in range(40): e = e + e` the expression holds 41 nodes and reads
// its variable 2^40 times), so the handle's passes visit each distinct node
// once, operands first; a node supplies only its own step of each pass.
class ParamExpressionInterface {
 public:
  // Frees the operands without recursion: a chain of a million sums would
  // otherwise unwind through a million nested destructors.
  virtual ~ParamExpressionInterface();

  // The node's value from its operands' values.
  virtual void evaluate_from_operands() {}
  // The derivative of the node's value by each operand, in operand order,
  // from the operands' values.
  virtual std::vector<double> operand_derivatives() const { return {}; }
  virtual bool derivatives_read_values() const { return false; }
  // Takes the derivative of the whole expression by this node.
  virtual void take_derivative(double) {}
  // The node's text around its operands' texts: one piece more than operands.
  virtual std::vector<std::string> text_pieces() const = 0;
  // This node on `operands`, its variables reading `target` at positions mapped through `map`.
  virtual std::shared_ptr<ParamExpressionInterface> copy_onto(std::vector<ExpressionNode> operands,
                                                              std::shared_ptr<Parameter> target,
                                                              const PositionMap& map) const = 0;
  // The number written into the node, if it holds one.
  virtual std::optional<double> own_number() const { return std::nullopt; }
  // The variable the node reads, if it reads one itself.
  virtual std::shared_ptr<Variable> own_variable() const { return nullptr; }

  int type() const { return m_type; }
  bool is_constant() const { return m_is_constant; }
  double get_expression_val() const { return m_value; }
  const std::vector<ExpressionNode>& operands() const { return m_operands; }
  std::shared_ptr<Parameter> parameter() const { return m_parameter; }
  // Takes the operand's Parameter, or refuses a non-constant operand over
  // another. The variables stay in the operands' nodes: a copy in every node
  // made a sum of n elements hold n^2/2 of them.
  void collect_variables(ExpressionNode& operand);

 protected:
  ParamExpressionInterface(int type, std::vector<ExpressionNode> operands = {})
      : m_type(type), m_operands(std::move(operands)) {}

  int m_type;
  std::vector<ExpressionNode> m_operands;
  double m_value = 0.0;
  bool m_is_constant = false;
  std::shared_ptr<Parameter> m_parameter;
};

class AddParamExpression : public ParamExpressionInterface {
 public:
  AddParamExpression(ExpressionNode left, ExpressionNode right);
  void evaluate_from_operands() override;
  std::vector<double> operand_derivatives() const override { return {1.0, 1.0}; }
  std::vector<std::string> text_pieces() const override { return {"(", "+", ")"}; }
  ExpressionNode copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter> target,
                           const PositionMap& map) const override;
};

class MulParamExpression : public ParamExpressionInterface {
 public:
  MulParamExpression(ExpressionNode left, ExpressionNode right);
  void evaluate_from_operands() override;
  std::vector<double> operand_derivatives() const override;
  bool derivatives_read_values() const override { return true; }
  std::vector<std::string> text_pieces() const override { return {"", "*", ""}; }
  ExpressionNode copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter> target,
                           const PositionMap& map) const override;
};

class ScalarMulParamExpression : public ParamExpressionInterface {
 public:
  ScalarMulParamExpression(double scalar, ExpressionNode operand);
  void evaluate_from_operands() override;
  std::vector<double> operand_derivatives() const override { return {m_scalar}; }
  std::vector<std::string> text_pieces() const override;
  ExpressionNode copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter> target,
                           const PositionMap& map) const override;
  std::optional<double> own_number() const override { return m_scalar; }

 private:
  double m_scalar;
};

class ConstantFunctionParamExpression : public ParamExpressionInterface {
 public:
  explicit ConstantFunctionParamExpression(double value);
  std::vector<std::string> text_pieces() const override;
  ExpressionNode copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter> target,
                           const PositionMap& map) const override;
  std::optional<double> own_number() const override { return m_value; }
};

class VariableParamExpression : public ParamExpressionInterface {
 public:
  explicit VariableParamExpression(ParamPlaceholder placeholder);
  void evaluate_from_operands() override;
  void take_derivative(double g) override;
  std::vector<std::string> text_pieces() const override;
  ExpressionNode copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter> target,
                           const PositionMap& map) const override;
  std::shared_ptr<Variable> own_variable() const override { return m_variable; }
  const ParamPlaceholder& placeholder() const { return m_variable->placeholer(); }

 private:
  std::shared_ptr<Variable> m_variable;
};

// The longest text to_string writes; a longer one is refused with std::length_error.
inline constexpr size_t kExpressionTextLimit = 1000000;

// The value handle users hold. A default-built handle has no node: every
// operation but copying then raises std::runtime_error.
class ParamExpression {
 public:
  ParamExpression() = default;
  ParamExpression(ExpressionNode node) : m_node(std::move(node)) {}
  ParamExpression(double value);
  ParamExpression(const ParamPlaceholder& placeholder);

  void calculate_expression_val();
  double get_expression_val() const;
  // Adds g times the derivative by each variable to the variable's gradient.
  void calculate_gradient_val(double g);
  // Raises std::length_error when the text would pass kExpressionTextLimit characters.
  std::string to_string() const;
  ParamExpression another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const;
  // The first NaN or infinity written into the expression, if any: with one,
  // no value of the variables gives a finite value.
  std::optional<double> non_finite_number() const;
  bool is_constant() const;
  std::shared_ptr<Parameter> parameter() const;
  // Gathered from the nodes at each call.
  VariableSet variables() const;
  bool is_variable(ParamPlaceholder& placeholder) const;
  bool empty() const { return !m_node; }
  const ExpressionNode& node() const { return m_node; }

  ParamExpression operator+(const ParamExpression& other) const;
  ParamExpression operator+(double value) const;
  ParamExpression operator*(const ParamExpression& other) const;
  ParamExpression operator*(double value) const;

 private:
  ParamExpressionInterface& checked_node(const char* operation) const;
  ExpressionNode m_node;
};

}  // namespace Korvo3::VQCParamSystem

namespace Korvo3 {
using VQCParamSystem::ParamExpression;
}
