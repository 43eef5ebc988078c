#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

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

class ParamExpressionInterface {
 public:
  virtual ~ParamExpressionInterface() = default;

  virtual void calculate_expression_val() = 0;
  virtual void calculate_gradient_val(double g) = 0;
  virtual std::string to_string() const = 0;
  virtual std::shared_ptr<ParamExpressionInterface> another_object_pointer(std::shared_ptr<Parameter> target,
                                                                           const PositionMap& map) const = 0;

  int type() const { return m_type; }
  bool is_constant() const { return m_is_constant; }
  double get_expression_val() const { return m_value; }
  VariableSet& variables() { return m_variables; }
  std::shared_ptr<Parameter> parameter() const { return m_parameter; }
  void collect_variables(std::shared_ptr<ParamExpressionInterface>& operand);

 protected:
  explicit ParamExpressionInterface(int type) : m_type(type) {}

  int m_type;
  double m_value = 0.0;
  VariableSet m_variables;
  bool m_is_constant = false;
  std::shared_ptr<Parameter> m_parameter;
};

using ExpressionNode = std::shared_ptr<ParamExpressionInterface>;

class AddParamExpression : public ParamExpressionInterface {
 public:
  AddParamExpression(ExpressionNode left, ExpressionNode right);
  void calculate_expression_val() override;
  void calculate_gradient_val(double g) override;
  std::string to_string() const override;
  ExpressionNode another_object_pointer(std::shared_ptr<Parameter> target, const PositionMap& map) const override;

 private:
  ExpressionNode m_left, m_right;
};

class MulParamExpression : public ParamExpressionInterface {
 public:
  MulParamExpression(ExpressionNode left, ExpressionNode right);
  void calculate_expression_val() override;
  void calculate_gradient_val(double g) override;
  std::string to_string() const override;
  ExpressionNode another_object_pointer(std::shared_ptr<Parameter> target, const PositionMap& map) const override;

 private:
  ExpressionNode m_left, m_right;
};

class ScalarMulParamExpression : public ParamExpressionInterface {
 public:
  ScalarMulParamExpression(double scalar, ExpressionNode operand);
  void calculate_expression_val() override;
  void calculate_gradient_val(double g) override;
  std::string to_string() const override;
  ExpressionNode another_object_pointer(std::shared_ptr<Parameter> target, const PositionMap& map) const override;

 private:
  double m_scalar;
  ExpressionNode m_operand;
};

class ConstantFunctionParamExpression : public ParamExpressionInterface {
 public:
  explicit ConstantFunctionParamExpression(double value);
  void calculate_expression_val() override {}
  void calculate_gradient_val(double) override {}
  std::string to_string() const override;
  ExpressionNode another_object_pointer(std::shared_ptr<Parameter> target, const PositionMap& map) const override;
};

class VariableParamExpression : public ParamExpressionInterface {
 public:
  explicit VariableParamExpression(ParamPlaceholder placeholder);
  void calculate_expression_val() override;
  void calculate_gradient_val(double g) override;
  std::string to_string() const override;
  ExpressionNode another_object_pointer(std::shared_ptr<Parameter> target, const PositionMap& map) const override;
  const ParamPlaceholder& placeholder() const { return m_variable->placeholer(); }

 private:
  std::shared_ptr<Variable> m_variable;
};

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
  void calculate_gradient_val(double g);
  std::string to_string() const;
  ParamExpression another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const;
  bool is_constant() const;
  std::shared_ptr<Parameter> parameter() const;
  VariableSet& variables();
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
