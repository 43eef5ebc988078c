/*
 * Checks the state a new measurement node starts with, and how the condition checkers turn a
 * classical value into a branch number. A checker looks the value up in m_branches or counts its
 * loop, and answers -1 when no branch is to run. m_remaining limits the if, switch and for
 * checkers, so reset() has to come between rounds; the while checker works without it.
 */
#include <gtest/gtest.h>

#include "Core/RozudavCircuit/ConditionChecker.h"
#include "Core/RozudavCircuit/QMeasure.h"

using namespace Korvo3;

TEST(QMeasure, NewMeasurement) {
  QMeasure m(Qubit(3), CBit(5));
  EXPECT_EQ(m.m_name, "unknown");
  EXPECT_EQ(m.m_operation_type, 1);
  EXPECT_TRUE(m.m_target_qubits.empty());
  EXPECT_TRUE(m.m_control_qubits.empty());
  EXPECT_TRUE(m.m_reserved_qubits.empty());
  EXPECT_EQ(m.qubits(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(m.get_qubit(), 3u);
  EXPECT_EQ(m.get_cbit(), CBit(0, 5));
  EXPECT_EQ(m.get_read_out_probs(), (std::vector<std::vector<double>>{{1.0, 0.0}, {0.0, 1.0}}));
}

TEST(QMeasure, ReadOutErrorIsStoredUnchecked) {
  QMeasure m(Qubit(0), CBit(0));
  // Three rows of one entry are neither square nor rows summing to 1, so a shape or sum check in
  // the setter would show here.
  const std::vector<std::vector<double>> odd{{0.1}, {0.2}, {0.3}};
  m.set_read_out_error(odd);
  EXPECT_EQ(m.get_read_out_probs(), odd);
  QMeasure copy(m);
  EXPECT_EQ(copy.get_read_out_probs(), odd);
  EXPECT_EQ(&m.get_read_out_probs(), &m.m_read_out_probs);
}

TEST(ConditionCheckers, IfAnswersOnceThenFallsBackAfterReset) {
  QIfChecker checker;
  checker.m_branches = {{7, 2}, {ConditionCheckerBase::kDefaultBranchKey, 4}};
  EXPECT_EQ(checker.check_conditions(7), 2);
  // The first call spent the single evaluation, so even a value with its own branch now gives -1.
  // The count is tested before the default key, which is why 9 misses too.
  EXPECT_EQ(checker.check_conditions(7), -1);
  EXPECT_EQ(checker.check_conditions(9), -1);
  checker.reset();
  EXPECT_EQ(checker.check_conditions(9), 4);
}

TEST(ConditionCheckers, IfWithEmptyTableSpendsItsEvaluation) {
  QIfChecker checker;
  // A miss with no default still uses up the evaluation, unlike the base rule tested further down.
  EXPECT_EQ(checker.check_conditions(0), -1);
  EXPECT_EQ(checker.m_remaining, 0);
}

TEST(ConditionCheckers, SwitchFollowsTheIfRule) {
  QSwitchChecker checker;
  checker.m_branches = {{1, 10}, {ConditionCheckerBase::kDefaultBranchKey, 11}};
  EXPECT_EQ(checker.check_conditions(3), 11);
  EXPECT_EQ(checker.check_conditions(1), -1);
  checker.reset();
  EXPECT_EQ(checker.m_remaining, 1);
  EXPECT_EQ(checker.check_conditions(1), 10);
}

TEST(ConditionCheckers, WhileIgnoresTheCount) {
  QWhileChecker checker;
  checker.m_branches = {{1, 0}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(checker.check_conditions(1), 0);
  EXPECT_EQ(checker.check_conditions(0), -1);
  checker.reset();
  EXPECT_EQ(checker.m_remaining, 0);
  EXPECT_EQ(checker.check_conditions(1), 0);
}

TEST(ConditionCheckers, ForCountsDownFromItsLoopCount) {
  QForChecker checker;
  checker.m_loop_count = 3;
  // reset() loads the count from m_loop_count, so it must follow the assignment. The value passed
  // in is ignored: 12345 has no table entry and still gives branch 0.
  checker.reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(checker.check_conditions(12345), 0);
  EXPECT_EQ(checker.check_conditions(0), -1);
}

TEST(ConditionCheckers, BaseRuleKeepsCountOnMiss) {
  // The base rule is reached through a derived class that does not override it.
  struct Plain : ConditionCheckerBase {
    void reset() override { m_remaining = 2; }
  } checker;
  checker.m_remaining = 2;
  checker.m_branches = {{4, 1}};
  EXPECT_EQ(checker.check_conditions(5), -1);
  EXPECT_EQ(checker.m_remaining, 2);
  EXPECT_EQ(checker.check_conditions(4), 1);
  EXPECT_EQ(checker.m_remaining, 1);
  checker.m_remaining = 0;
  EXPECT_EQ(checker.check_conditions(4), -1);
}

TEST(ConditionCheckers, BranchNumberIsTheLow32Bits) {
  QWhileChecker checker;
  // The stored 64-bit number is cut to a signed 32-bit one: 2^32 + 5 becomes 5, and 0xFFFFFFFF
  // becomes -1, which a caller cannot tell from "no branch".
  checker.m_branches = {{1, (uint64_t{1} << 32) + 5}, {2, 0xFFFFFFFFull}};
  EXPECT_EQ(checker.check_conditions(1), 5);
  EXPECT_EQ(checker.check_conditions(2), -1);
}

TEST(ConditionCheckers, VisitorReachesTheActiveChecker) {
  QForChecker loop;
  loop.m_loop_count = 2;
  loop.m_type = CONDITION_FOR;
  loop.m_operand = {CBit(0, 3), CBit(0, 4)};
  ConditionChecker checker(loop);
  EXPECT_EQ(checker.get_type(), CONDITION_FOR);
  EXPECT_EQ(checker.get_operand(), (std::vector<CBit>{CBit(3), CBit(4)}));
  checker.reset();
  EXPECT_EQ(std::get<QForChecker>(checker.m_checker).m_remaining, 2);

  ConditionChecker whileChecker{QWhileChecker()};
  whileChecker.reset();
  EXPECT_EQ(std::get<QWhileChecker>(whileChecker.m_checker).m_remaining, 0);
  EXPECT_EQ(ConditionChecker().get_type(), CONDITION_IF);
}
