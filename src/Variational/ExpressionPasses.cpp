#include "Variational/internal/ExpressionPasses.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvo3::VQCParamSystem::expression_passes {
namespace {

using Node = ParamExpressionInterface;

// Every distinct node of the expression, each after its operands, with the
// positions in this list of each node's operands. Walked with a stack of its
// own: a long chain of sums would overflow the call stack. Only an operand
// that has another owner besides the node reaching it can be reached twice,
// so only those are looked up; a chain of sums is listed without a lookup.
class OperandsFirst {
 public:
  explicit OperandsFirst(const ExpressionNode& root);

  size_t size() const { return m_listed.size(); }
  Node* node(size_t position) const { return m_listed[position].node; }
  // The list position of the node's operand `k`.
  size_t operand(size_t position, size_t k) const { return m_operand_positions[m_listed[position].operands + k]; }
  // The root, listed last.
  size_t root() const { return m_listed.size() - 1; }

 private:
  struct Listed {
    Node* node;
    size_t operands;  // where the positions of its operands start
  };
  size_t reserve_operands(const Node* node);

  std::vector<Listed> m_listed;
  std::vector<size_t> m_operand_positions;
};

size_t OperandsFirst::reserve_operands(const Node* node) {
  const size_t start = m_operand_positions.size();
  m_operand_positions.resize(start + node->operands().size());
  return start;
}

OperandsFirst::OperandsFirst(const ExpressionNode& root) {
  constexpr size_t kNoOwner = ~size_t{0};
  struct Pending {
    Node* node;
    size_t next;
    size_t operands;
    size_t slot_in_owner;  // where its owner keeps its position
    bool shared;
  };
  // The owners of an operand of the expression are alive for the whole walk,
  // so a count of one cannot hide a second path to it, whatever other
  // threads do with their own handles meanwhile.
  std::unordered_map<const Node*, size_t> shared_positions;
  std::vector<Pending> pending{{root.get(), 0, reserve_operands(root.get()), kNoOwner, false}};
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.next < top.node->operands().size()) {
      const ExpressionNode& operand = top.node->operands()[top.next];
      const size_t slot = top.operands + top.next++;
      const bool shared = operand.use_count() > 1;
      if (shared) {
        const auto listed = shared_positions.find(operand.get());
        if (listed != shared_positions.end()) {
          m_operand_positions[slot] = listed->second;
          continue;
        }
      }
      pending.push_back({operand.get(), 0, reserve_operands(operand.get()), slot, shared});
      continue;
    }
    const size_t position = m_listed.size();
    m_listed.push_back({top.node, top.operands});
    if (top.shared) shared_positions.emplace(top.node, position);
    if (top.slot_in_owner != kNoOwner) m_operand_positions[top.slot_in_owner] = position;
    pending.pop_back();
  }
}

void evaluate_in_order(const OperandsFirst& order) {
  for (size_t p = 0; p < order.size(); ++p) order.node(p)->evaluate_from_operands();
}

}  // namespace

// Most angles are one variable: those skip the walk's bookkeeping.
void evaluate(const ExpressionNode& root) {
  if (root->operands().empty())
    root->evaluate_from_operands();
  else
    evaluate_in_order(OperandsFirst(root));
}

void differentiate(const ExpressionNode& root, double g) {
  if (root->operands().empty()) {
    root->take_derivative(g);
    return;
  }
  const OperandsFirst order(root);
  for (size_t p = 0; p < order.size(); ++p) {
    if (!order.node(p)->derivatives_read_values()) continue;
    evaluate_in_order(order);
    break;
  }
  // Backwards, the list puts every node before each of its operands, so a
  // node's derivative is complete when it is passed on.
  std::vector<double> derivative(order.size(), 0.0);
  derivative[order.root()] = g;
  for (size_t position = order.size(); position-- > 0;) {
    Node* node = order.node(position);
    const double d = derivative[position];
    node->take_derivative(d);
    const std::vector<double> by_operand = node->operand_derivatives();
    for (size_t k = 0; k < by_operand.size(); ++k) derivative[order.operand(position, k)] += d * by_operand[k];
  }
}

std::string text(const ExpressionNode& root, size_t limit) {
  // Lengths first, each node's from its operands', held at limit + 1 so that
  // no sum can wrap: a shared operand doubles the text at every use.
  struct Written {
    std::vector<std::string> pieces;
    size_t length = 0;
  };
  const OperandsFirst order(root);
  std::vector<Written> written(order.size());
  for (size_t position = 0; position < order.size(); ++position) {
    const Node* node = order.node(position);
    Written& entry = written[position];
    entry.pieces = node->text_pieces();
    for (const std::string& piece : entry.pieces) entry.length += piece.size();
    for (size_t k = 0; k < node->operands().size(); ++k) entry.length += written[order.operand(position, k)].length;
    entry.length = std::min(entry.length, limit + 1);
  }
  const size_t length = written[order.root()].length;
  if (length > limit)
    throw std::length_error("ParamExpression::to_string : the text would be longer than " + std::to_string(limit) +
                            " characters, the limit of an expression's text");

  // Then the text: each node's pieces with its operands' texts between them.
  std::string out;
  out.reserve(length);
  std::vector<std::pair<size_t, size_t>> pending{{order.root(), 0}};
  while (!pending.empty()) {
    auto& [position, next] = pending.back();
    out += written[position].pieces[next];
    if (next == order.node(position)->operands().size()) {
      pending.pop_back();
      continue;
    }
    const size_t operand = order.operand(position, next++);
    pending.emplace_back(operand, 0);
  }
  return out;
}

ExpressionNode copy_onto(const ExpressionNode& root, const std::shared_ptr<Parameter>& target,
                         const PositionMap& map) {
  const OperandsFirst order(root);
  std::vector<ExpressionNode> copies(order.size());
  for (size_t position = 0; position < order.size(); ++position) {
    const Node* node = order.node(position);
    std::vector<ExpressionNode> operands;
    for (size_t k = 0; k < node->operands().size(); ++k) operands.push_back(copies[order.operand(position, k)]);
    copies[position] = node->copy_onto(std::move(operands), target, map);
  }
  return copies[order.root()];
}

std::optional<double> first_non_finite_number(const ExpressionNode& root) {
  const OperandsFirst order(root);
  for (size_t p = 0; p < order.size(); ++p) {
    const std::optional<double> number = order.node(p)->own_number();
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
  if (root->operands().empty()) {
    take(root.get());
    return found;
  }
  const OperandsFirst order(root);
  for (size_t p = 0; p < order.size(); ++p) take(order.node(p));
  return found;
}

}  // namespace Korvo3::VQCParamSystem::expression_passes
