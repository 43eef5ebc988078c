/*
 * Answers which branch a classical condition selects, as a branch number or -1 for none.
 * ConditionChecker forwards to whichever checker its variant holds, and the checkers differ in how
 * they use m_remaining, the count of answers left. The if, switch and for checkers spend one per
 * call until none is left, the base spends one just on a match, and the while checker ignores the
 * count.
 */
#include "Core/RozudavCircuit/ConditionChecker.h"

namespace Korvo3 {
namespace {

// Branch numbers are stored as 64-bit values but handed out as their low 32 bits.
int32_t as_branch(uint64_t stored) { return static_cast<int32_t>(static_cast<uint32_t>(stored)); }

// If and switch conditions answer once per reset, falling back to the default branch.
int32_t check_once_with_default(ConditionCheckerBase& checker, unsigned long value) {
  if (checker.m_remaining == 0) return -1;
  // Spent before the lookup, so a value with neither a branch nor a default uses up an answer too.
  --checker.m_remaining;
  auto found = checker.m_branches.find(value);
  if (found != checker.m_branches.end()) return as_branch(found->second);
  found = checker.m_branches.find(ConditionCheckerBase::kDefaultBranchKey);
  if (found != checker.m_branches.end()) return as_branch(found->second);
  return -1;
}

}  // namespace

int32_t ConditionCheckerBase::check_conditions(unsigned long value) {
  if (m_remaining == 0) return -1;
  auto found = m_branches.find(value);
  if (found == m_branches.end()) return -1;
  --m_remaining;
  // Just the low 32 bits survive: a stored 4294967295 comes back as -1, the same as no match.
  return as_branch(found->second);
}

int32_t QIfChecker::check_conditions(unsigned long value) { return check_once_with_default(*this, value); }

int32_t QSwitchChecker::check_conditions(unsigned long value) { return check_once_with_default(*this, value); }

int32_t QWhileChecker::check_conditions(unsigned long value) {
  auto found = m_branches.find(value);
  return found == m_branches.end() ? -1 : as_branch(found->second);
}

// The value is ignored: with m_remaining at 3, the calls give 0, 0, 0 and then -1.
int32_t QForChecker::check_conditions(unsigned long) {
  if (m_remaining == 0) return -1;
  --m_remaining;
  return 0;
}

ConditionType ConditionChecker::get_type() const {
  return std::visit([](const auto& checker) { return checker.m_type; }, m_checker);
}

std::vector<CBit> ConditionChecker::get_operand() const {
  return std::visit([](const auto& checker) { return checker.m_operand; }, m_checker);
}

void ConditionChecker::reset() {
  std::visit([](auto& checker) { checker.reset(); }, m_checker);
}

}  // namespace Korvo3
