/*
 * Builds angle expressions as graphs of shared nodes (sums, products, scaled operands, constants
 * and variables) and forwards whole-graph work to the expression passes. A pass visits the nodes
 * and calls their small steps: evaluate_from_operands reads the operands' stored values,
 * operand_derivatives gives the local factors, and a variable reads from and adds to its
 * Parameter. Values are cached in the nodes, so get_expression_val returns what the last
 * calculation left there. The nodes with a variable below them must agree on one Parameter, which
 * is checked as each node is built.
 */
#include "Variational/ParamExpression.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "Variational/internal/ExpressionPasses.h"

namespace Korvo3::VQCParamSystem {

ParamPlaceholder ParamPlaceholder::another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const {
  return ParamPlaceholder{std::move(target), map.at(m_pos)};
}

// Each Variable counts as one reference on its parameter, if it has one, and the destructor gives
// that reference back.
Variable::Variable(const ParamPlaceholder& placeholder) : m_placeholder(placeholder) {
  if (m_placeholder.m_parameter) m_placeholder.m_parameter->add_reference();
}

// Delegates so that a copy is counted too; a member-wise copy would drop a reference it had never
// added.
Variable::Variable(const Variable& other) : Variable(other.m_placeholder) {}

Variable::~Variable() {
  if (m_placeholder.m_parameter) m_placeholder.m_parameter->drop_reference();
}

// The common gate to the parameter: a variable may be built without one, and then any use throws
// with the name of the operation.
Parameter& Variable::parameter_for(const char* operation) const {
  if (!m_placeholder.m_parameter)
    throw std::runtime_error(std::string("VQCParamSystem::Variable::") + operation + " : parameter should be set.");
  return *m_placeholder.m_parameter;
}

double Variable::get_val() const { return parameter_for("get_val").val_at(m_placeholder.m_pos); }

void Variable::set_zero_gradient() { parameter_for("set_zero_gradient").set_gradient_zero(m_placeholder.m_pos); }

void Variable::accumulate_gradient(double g) {
  parameter_for("accumulate_gradient").collect_gradient(m_placeholder.m_pos, g);
}

double Variable::get_gradient() const { return parameter_for("get_gradient").gradient_at(m_placeholder.m_pos); }

// An element without a label is named by its index list, such as Param([1,2]).
std::string Variable::get_name() const {
  const Parameter& parameter = parameter_for("get_name");
  std::string label = parameter.label_of_element_at(m_placeholder.m_pos);
  if (!label.empty()) return label;
  std::string name = "Param([";
  const std::vector<size_t> idx_s = parameter.Nd_idx(m_placeholder.m_pos);
  for (size_t k = 0; k < idx_s.size(); ++k) {
    if (k) name += ',';
    name += std::to_string(idx_s[k]);
  }
  return name + "])";
}

Variable Variable::another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const {
  return Variable(m_placeholder.another_object(std::move(target), map));
}

ParamExpressionInterface::~ParamExpressionInterface() {
  // Operands that die with this node are taken apart here, one at a time,
  // their own operands moved onto the list first, so each of them is
  // destroyed with nothing left to free below it. An operand still owned
  // elsewhere only loses this reference. A node whose last owner is this list
  // cannot gain another owner meanwhile, so the count is safe to read even
  // while other threads release their copies of shared operands; the fence
  // orders their last reads of the node before it is taken apart here.
  std::vector<ExpressionNode> dying = std::move(m_operands);
  while (!dying.empty()) {
    ExpressionNode node = std::move(dying.back());
    dying.pop_back();
    // Still owned elsewhere: this handle just goes away and the operands stay in place.
    if (node.use_count() != 1) continue;
    std::atomic_thread_fence(std::memory_order_acquire);
    for (ExpressionNode& operand : node->m_operands) dying.push_back(std::move(operand));
    // The handles left after the moves are empty. Clearing them lets the node's own destructor
    // find nothing to do, so a long chain of sums is freed without nesting one destructor call per
    // link.
    node->m_operands.clear();
  }
}

// The first operand with a parameter settles the node's. After that a constant operand passes
// whatever its parameter, while any other must have the very same object.
void ParamExpressionInterface::collect_variables(ExpressionNode& operand) {
  if (!m_parameter) {
    m_parameter = operand->parameter();
  } else if (!operand->is_constant() && operand->parameter() != m_parameter) {
    throw std::runtime_error("ParamExpressionInterface::collect_variables : parameters should be same");
  }
}

namespace {

// The construction shared by sums and products; `name` is the class name in the texts.
void join_operands(ParamExpressionInterface& node, std::shared_ptr<Parameter>& node_parameter, ExpressionNode& left,
                   ExpressionNode& right, const std::string& name) {
  if (left->parameter() && right->parameter() && left->parameter() != right->parameter())
    throw std::runtime_error(name + " : left operand and right operand should have same parameter.");
  // Set before the operands are collected, so the outcome does not depend on their order: a
  // variable without a parameter is refused next to one that has it, on either side.
  node_parameter = left->parameter() ? left->parameter() : right->parameter();
  try {
    node.collect_variables(left);
    node.collect_variables(right);
  } catch (const std::runtime_error&) {
    // Replaced by a text that names the node class being built.
    throw std::runtime_error(name + ": collect_variables failed");
  }
}

}  // namespace

AddParamExpression::AddParamExpression(ExpressionNode left, ExpressionNode right)
    : ParamExpressionInterface(0, {std::move(left), std::move(right)}) {
  // The arguments were moved from in the initialiser, so the operands are read from the member
  // list.
  join_operands(*this, m_parameter, m_operands[0], m_operands[1], "AddParamExpression");
  m_is_constant = m_operands[0]->is_constant() && m_operands[1]->is_constant();
}

// Reads only cached values, so both operands must have been evaluated first; the operands-first
// order of the pass sees to that.
void AddParamExpression::evaluate_from_operands() {
  m_value = m_operands[0]->get_expression_val() + m_operands[1]->get_expression_val();
}

// The operands arrive already copied onto the target, and a sum has no position of its own to map.
// The constructor checks the parameters again.
ExpressionNode AddParamExpression::copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter>,
                                             const PositionMap&) const {
  return std::make_shared<AddParamExpression>(std::move(operands.at(0)), std::move(operands.at(1)));
}

MulParamExpression::MulParamExpression(ExpressionNode left, ExpressionNode right)
    : ParamExpressionInterface(1, {std::move(left), std::move(right)}) {
  join_operands(*this, m_parameter, m_operands[0], m_operands[1], "MulParamExpression");
  m_is_constant = m_operands[0]->is_constant() && m_operands[1]->is_constant();
}

void MulParamExpression::evaluate_from_operands() {
  m_value = m_operands[0]->get_expression_val() * m_operands[1]->get_expression_val();
}

// Each factor's derivative is the other factor: values 3 and 5 give {5, 3}. These are cached
// values, so they must be current when a derivative is taken. For x * x at x = 3 both entries
// reach the same node and add up to 6.
std::vector<double> MulParamExpression::operand_derivatives() const {
  return {m_operands[1]->get_expression_val(), m_operands[0]->get_expression_val()};
}

ExpressionNode MulParamExpression::copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter>,
                                             const PositionMap&) const {
  return std::make_shared<MulParamExpression>(std::move(operands.at(0)), std::move(operands.at(1)));
}

ScalarMulParamExpression::ScalarMulParamExpression(double scalar, ExpressionNode operand)
    : ParamExpressionInterface(2, {std::move(operand)}), m_scalar(scalar) {
  m_parameter = m_operands[0]->parameter();
  try {
    collect_variables(m_operands[0]);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("ScalarMulParamExpression: collect_variables failed");
  }
  // A scalar this close to zero makes the node constant even over a variable, though the node
  // still reports the operand's parameter.
  m_is_constant = std::abs(scalar) < 1e-20 ? true : m_operands[0]->is_constant();
}

void ScalarMulParamExpression::evaluate_from_operands() { m_value = m_operands[0]->get_expression_val() * m_scalar; }

// A node gives one piece more than it has operands, and the text pass puts the operands' texts
// between them. Here the operand follows "2*", and the empty last piece closes the list.
std::vector<std::string> ScalarMulParamExpression::text_pieces() const {
  return {default_double_text(m_scalar) + "*", ""};
}

ExpressionNode ScalarMulParamExpression::copy_onto(std::vector<ExpressionNode> operands, std::shared_ptr<Parameter>,
                                                   const PositionMap&) const {
  return std::make_shared<ScalarMulParamExpression>(m_scalar, std::move(operands.at(0)));
}

// The value is fixed here and no parameter is set, so a constant can join an expression over any
// parameter.
ConstantFunctionParamExpression::ConstantFunctionParamExpression(double value) : ParamExpressionInterface(3) {
  m_value = value;
  m_is_constant = true;
}

std::vector<std::string> ConstantFunctionParamExpression::text_pieces() const { return {default_double_text(m_value)}; }

ExpressionNode ConstantFunctionParamExpression::copy_onto(std::vector<ExpressionNode>, std::shared_ptr<Parameter>,
                                                          const PositionMap&) const {
  return std::make_shared<ConstantFunctionParamExpression>(m_value);
}

VariableParamExpression::VariableParamExpression(ParamPlaceholder placeholder)
    : ParamExpressionInterface(4), m_variable(std::make_shared<Variable>(placeholder)) {
  m_parameter = placeholder.m_parameter;
}

// Reads the parameter as it is now. A later change to the parameter shows only after the
// expression is calculated again.
void VariableParamExpression::evaluate_from_operands() { m_value = m_variable->get_val(); }

// Derivatives end here: what the pass has summed over all paths to this node goes to the parameter
// element.
void VariableParamExpression::take_derivative(double g) { m_variable->accumulate_gradient(g); }

std::vector<std::string> VariableParamExpression::text_pieces() const { return {m_variable->get_name()}; }

// The only node copy that uses the target and the map: it places the variable at its mapped
// position in the target parameter.
ExpressionNode VariableParamExpression::copy_onto(std::vector<ExpressionNode>, std::shared_ptr<Parameter> target,
                                                  const PositionMap& map) const {
  return std::make_shared<VariableParamExpression>(placeholder().another_object(std::move(target), map));
}

ParamExpression::ParamExpression(double value) : m_node(std::make_shared<ConstantFunctionParamExpression>(value)) {}

ParamExpression::ParamExpression(const ParamPlaceholder& placeholder)
    : m_node(std::make_shared<VariableParamExpression>(placeholder)) {}

// Every public operation comes through here first, since the passes dereference the root without a
// test of their own.
ParamExpressionInterface& ParamExpression::checked_node(const char* operation) const {
  if (!m_node) throw std::runtime_error(std::string("ParamExpression::") + operation + " : the expression is empty.");
  return *m_node;
}

void ParamExpression::calculate_expression_val() {
  checked_node("calculate_expression_val");
  expression_passes::evaluate(m_node);
}

double ParamExpression::get_expression_val() const {
  return checked_node("get_expression_val").get_expression_val();
}

// `g` is the derivative of the caller's result by this expression, and is multiplied through: for
// x * x at x = 3 with g = 2, x receives 12. Values that the derivatives depend on are evaluated
// afresh by the pass, so no earlier calculation is needed.
void ParamExpression::calculate_gradient_val(double g) {
  checked_node("calculate_gradient_val");
  expression_passes::differentiate(m_node, g);
}

// Throws if the text would exceed the limit. Shared operands are written out at each use, so a
// small graph can have a very long text.
std::string ParamExpression::to_string() const {
  checked_node("to_string");
  return expression_passes::text(m_node, kExpressionTextLimit);
}

ParamExpression ParamExpression::another_object(std::shared_ptr<Parameter> target, const PositionMap& map) const {
  checked_node("another_object");
  return ParamExpression(expression_passes::copy_onto(m_node, target, map));
}

// Returns the first such number in operands-first order, or nothing if all are finite. It looks at
// the nodes' own numbers, not at calculated values.
std::optional<double> ParamExpression::non_finite_number() const {
  checked_node("non_finite_number");
  return expression_passes::first_non_finite_number(m_node);
}

bool ParamExpression::is_constant() const { return checked_node("is_constant").is_constant(); }

std::shared_ptr<Parameter> ParamExpression::parameter() const { return checked_node("parameter").parameter(); }

VariableSet ParamExpression::variables() const {
  checked_node("variables");
  return expression_passes::variables(m_node);
}

bool ParamExpression::is_variable(ParamPlaceholder& placeholder) const {
  ParamExpressionInterface& node = checked_node("is_variable");
  // Only a bare variable qualifies; a sum or a scaled variable gives false, and `placeholder` is
  // then left as it was.
  if (node.type() != 4) return false;
  const auto* variable = dynamic_cast<const VariableParamExpression*>(&node);
  if (!variable) throw std::runtime_error("ParamExpression::is_variable : Error.");
  placeholder = variable->placeholder();
  return true;
}

// The new node shares both operands and copies nothing, so a + a holds the same node twice, and
// calculating the sum also updates the values seen through `a`.
ParamExpression ParamExpression::operator+(const ParamExpression& other) const {
  checked_node("operator+");
  other.checked_node("operator+");
  return ParamExpression(std::make_shared<AddParamExpression>(m_node, other.m_node));
}

ParamExpression ParamExpression::operator+(double value) const {
  checked_node("operator+");
  return ParamExpression(std::make_shared<AddParamExpression>(m_node, ParamExpression(value).m_node));
}

ParamExpression ParamExpression::operator*(const ParamExpression& other) const {
  checked_node("operator*");
  other.checked_node("operator*");
  return ParamExpression(std::make_shared<MulParamExpression>(m_node, other.m_node));
}

ParamExpression ParamExpression::operator*(double value) const {
  checked_node("operator*");
  // So small a factor gives a plain constant 0, which drops the operand with its variables and
  // parameter: 1e-16 does so, 1e-14 keeps a scaled node.
  if (std::abs(value) < 1e-15) return ParamExpression(0.0);
  return ParamExpression(std::make_shared<ScalarMulParamExpression>(value, m_node));
}

}  // namespace Korvo3::VQCParamSystem
