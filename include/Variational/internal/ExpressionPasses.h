#pragma once
// The passes over an expression's nodes. Operands may be shared, so every
// pass visits each distinct node once: the work is linear in the nodes an
// expression holds, not in the (possibly exponential) size of its tree.

#include <cstddef>
#include <optional>
#include <string>

#include "Variational/ParamExpression.h"

namespace Korvo3::VQCParamSystem::expression_passes {

// Sets every node's value from the bound values.
void evaluate(const ExpressionNode& root);

// Adds g times d(root)/d(variable) to each variable's gradient (reverse
// accumulation: each node passes its whole derivative to its operands once).
void differentiate(const ExpressionNode& root, double g);

// The expression's text; std::length_error when it would pass `limit` characters.
std::string text(const ExpressionNode& root, size_t limit);

// A copy with the same sharing whose variables read `target`, positions mapped through `map`.
ExpressionNode copy_onto(const ExpressionNode& root, const std::shared_ptr<Parameter>& target, const PositionMap& map);

std::optional<double> first_non_finite_number(const ExpressionNode& root);

// The variables the expression's nodes read, each once.
VariableSet variables(const ExpressionNode& root);

}  // namespace Korvo3::VQCParamSystem::expression_passes
