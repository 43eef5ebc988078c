#include "Variational/internal/ExpressionPasses.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Korvo3::VQCParamSystem::expression_passes {
namespace {

using Node = ParamExpressionInterface;

// Every distinct node of the expression, each after its operands. Walked
// with a stack of its own: a long chain of sums would overflow the call stack.
std::vector<Node*> operands_first(const ExpressionNode& root) {
  std::vector<Node*> order;
  std::unordered_set<const Node*> seen{root.get()};
  std::vector<std::pair<Node*, size_t>> pending{{root.get(), 0}};
  while (!pending.empty()) {
    auto& [node, next] = pending.back();
    if (next == node->operands().size()) {
      order.push_back(node);
      pending.pop_back();
      continue;
    }
    Node* operand = node->operands()[next++].get();
    if (seen.insert(operand).second) pending.emplace_back(operand, 0);
  }
  return order;
}

void evaluate_in_order(const std::vector<Node*>& order) {
  for (Node* node : order) node->evaluate_from_operands();
}

}  // namespace

// Most angles are one variable: those skip the walk's bookkeeping.
void evaluate(const ExpressionNode& root) {
  if (root->operands().empty())
    root->evaluate_from_operands();
  else
    evaluate_in_order(operands_first(root));
}

void differentiate(const ExpressionNode& root, double g) {
  if (root->operands().empty()) {
    root->take_derivative(g);
    return;
  }
  const std::vector<Node*> order = operands_first(root);
  if (std::any_of(order.begin(), order.end(), [](const Node* node) { return node->derivatives_read_values(); }))
    evaluate_in_order(order);
  // Reversed, the order puts every node before each of its operands, so a
  // node's derivative is complete when it is passed on.
  std::unordered_map<const Node*, double> derivative{{root.get(), g}};
  for (auto position = order.rbegin(); position != order.rend(); ++position) {
    Node* node = *position;
    const double d = derivative[node];
    node->take_derivative(d);
    const std::vector<double> by_operand = node->operand_derivatives();
    for (size_t k = 0; k < by_operand.size(); ++k) derivative[node->operands()[k].get()] += d * by_operand[k];
  }
}

std::string text(const ExpressionNode& root, size_t limit) {
  // Lengths first, each node's from its operands', held at limit + 1 so that
  // no sum can wrap: a shared operand doubles the text at every use.
  struct Written {
    std::vector<std::string> pieces;
    size_t length = 0;
  };
  std::unordered_map<const Node*, Written> written;
  for (const Node* node : operands_first(root)) {
    Written entry{node->text_pieces()};
    for (const std::string& piece : entry.pieces) entry.length += piece.size();
    for (const ExpressionNode& operand : node->operands()) entry.length += written.at(operand.get()).length;
    entry.length = std::min(entry.length, limit + 1);
    written.emplace(node, std::move(entry));
  }
  const size_t length = written.at(root.get()).length;
  if (length > limit)
    throw std::length_error("ParamExpression::to_string : the text would be longer than " + std::to_string(limit) +
                            " characters, the limit of an expression's text");

  // Then the text: each node's pieces with its operands' texts between them.
  std::string out;
  out.reserve(length);
  std::vector<std::pair<const Node*, size_t>> pending{{root.get(), 0}};
  while (!pending.empty()) {
    auto& [node, next] = pending.back();
    out += written.at(node).pieces[next];
    if (next == node->operands().size()) {
      pending.pop_back();
      continue;
    }
    const Node* operand = node->operands()[next++].get();
    pending.emplace_back(operand, 0);
  }
  return out;
}

ExpressionNode copy_onto(const ExpressionNode& root, const std::shared_ptr<Parameter>& target,
                         const PositionMap& map) {
  std::unordered_map<const Node*, ExpressionNode> copies;
  for (const Node* node : operands_first(root)) {
    std::vector<ExpressionNode> operands;
    for (const ExpressionNode& operand : node->operands()) operands.push_back(copies.at(operand.get()));
    copies.emplace(node, node->copy_onto(std::move(operands), target, map));
  }
  return copies.at(root.get());
}

std::optional<double> first_non_finite_number(const ExpressionNode& root) {
  for (const Node* node : operands_first(root)) {
    const std::optional<double> number = node->own_number();
    if (number && !std::isfinite(*number)) return number;
  }
  return std::nullopt;
}

VariableSet variables(const ExpressionNode& root) {
  VariableSet found;
  const auto take = [&found](const Node* node) {
    if (std::shared_ptr<Variable> variable = node->own_variable()) found.insert(std::move(variable));
  };
  // Most angles are one variable: those skip the walk's bookkeeping.
  if (root->operands().empty())
    take(root.get());
  else
    for (const Node* node : operands_first(root)) take(node);
  return found;
}

}  // namespace Korvo3::VQCParamSystem::expression_passes
