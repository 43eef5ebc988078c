#pragma once

#include <cstdint>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/RozudavCircuit/QMeasure.h"

namespace Korvo3 {

enum ConditionType : int32_t {
  CONDITION_IF = 0,
  CONDITION_WHILE = 1,
  CONDITION_SWITCH = 2,
  CONDITION_FOR = 3,
};

// The classical condition of a dynamic program. `m_branches` maps a value
// read from the operand bits to a branch; key kDefaultBranchKey is the
// fall-back branch of if and switch conditions.
class ConditionCheckerBase {
 public:
  static constexpr uint64_t kDefaultBranchKey = 2147483647;

  std::vector<CBit> m_operand;
  std::unordered_map<uint64_t, uint64_t> m_branches;
  int32_t m_remaining = 1;
  ConditionType m_type = CONDITION_IF;

  // The branch to take for `value`, or -1 when none applies.
  virtual int32_t check_conditions(unsigned long value);
  virtual void reset() = 0;

 protected:
  ConditionCheckerBase() = default;
  ConditionCheckerBase(const ConditionCheckerBase&) = default;
  ConditionCheckerBase& operator=(const ConditionCheckerBase&) = default;
  virtual ~ConditionCheckerBase() = default;
};

class QIfChecker : public ConditionCheckerBase {
 public:
  int32_t check_conditions(unsigned long value) override;
  void reset() override { m_remaining = 1; }
};

class QSwitchChecker : public ConditionCheckerBase {
 public:
  int32_t check_conditions(unsigned long value) override;
  void reset() override { m_remaining = 1; }
};

class QWhileChecker : public ConditionCheckerBase {
 public:
  int32_t check_conditions(unsigned long value) override;
  void reset() override { m_remaining = 0; }
};

class QForChecker : public ConditionCheckerBase {
 public:
  int32_t m_loop_count = 0;

  int32_t check_conditions(unsigned long value) override;
  void reset() override { m_remaining = m_loop_count; }
};

using ConditionCheckerVariant = std::variant<QIfChecker, QWhileChecker, QSwitchChecker, QForChecker>;

// Uniform access to whichever checker a program holds.
class ConditionChecker {
 public:
  ConditionCheckerVariant m_checker;

  ConditionChecker() = default;
  explicit ConditionChecker(ConditionCheckerVariant checker) : m_checker(std::move(checker)) {}

  ConditionType get_type() const;
  std::vector<CBit> get_operand() const;
  void reset();
};

}  // namespace Korvo3
