// A sum of operators that runs out of memory at any of its allocations
// leaves the operator as it was: terms, ids, letters, the qubit maximum, and
// the freed ids later terms take; with its table of terms built or not. The
// same sum made afterwards equals the one made without a refusal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "Operators/PauliOperator.h"

using Korvo3::PauliOperator;
using namespace operator_test;

namespace {

// Allocations of this thread left before the next one fails; negative: none
// fails. Other threads of the process allocate as usual.
thread_local long t_allocations_left = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (t_allocations_left >= 0 && t_allocations_left-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Y0 and Z1 freed (ids 2 and 4), X5 and Z2 Y4 kept.
PauliOperator with_freed_ids() {
  PauliOperator op = from_texts({{"X5", 1}, {"Y0", 2}, {"Z2 Y4", 3}, {"Z1", 4}});
  op += from_texts({{"Y0", -2}, {"Z1", -4}});
  return op;
}

struct Case {
  std::string name;
  PauliOperator left, right;
};

// Terms "<letter><qubit>" on qubits first..last, each with coefficient 1.
std::vector<std::pair<std::string, cd>> on_qubits(char letter, int first, int last, cd coef = 1) {
  std::vector<std::pair<std::string, cd>> terms;
  for (int q = first; q <= last; ++q) terms.push_back({letter + std::to_string(q), coef});
  return terms;
}

std::vector<std::pair<std::string, cd>> joined(std::vector<std::pair<std::string, cd>> a,
                                               const std::vector<std::pair<std::string, cd>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A sum whose coefficients all lie below half the largest double, with no
// table built, on an operator not much larger than the one added and keys no
// wider than its own, makes its room first and keeps no log; any other keeps
// one. The cases take both roads.
std::vector<Case> sum_cases() {
  std::vector<LetterTerm> many = random_terms(6, 40, 11);
  const double past_half = 1e308;
  return {
      {"merges, a cancelled id taken by a new term, new terms",
       from_texts({{"X0", 1}, {"Z1", 2}, {"Y1", 3}}), from_texts({{"X0", -1}, {"Y2", 3}, {"Z1", 0.5}, {"X3", 1}})},
      {"freed ids taken first, then new ones", with_freed_ids(),
       from_texts({{"X1", 1}, {"Z2 Y4", -3}, {"Y3", 2}, {"Z0", 5}, {"X2", 1}})},
      {"a term wider than every stored key", from_texts({{"X0", 1}, {"Z1", 2}}),
       from_texts({{"X0", 1}, {"Y100", 2}})},
      {"the index and the rows grow", from_texts({{"X0", 1}, {"Z1", 2}}), letters_operator(many)},
      // 8 terms fill half of 16 slots: the sum's ninth term doubles the index.
      {"the index grows into the room made for it", from_texts(on_qubits('X', 0, 7)),
       from_texts(joined(on_qubits('X', 0, 3, 0.5), on_qubits('Z', 0, 3)))},
      {"a coefficient past half the largest double here, a cancellation",
       from_texts({{"X0", past_half}, {"Z1", 2}, {"Y2", 1}}), from_texts({{"Z1", 1}, {"X3", 1}, {"Y2", -1}})},
      {"a coefficient past half the largest double there, a cancellation", from_texts({{"X0", 1}, {"Z1", 2}}),
       from_texts({{"Y5", past_half}, {"Z1", -2}, {"X0", 3}})},
      {"an operator much larger than the one added", from_texts(on_qubits('Y', 0, 19)),
       from_texts({{"Y3", -1}, {"Z0", 2}})},
  };
}

}  // namespace

TEST(SumRefusedMidway, EveryAllocationRefusedLeavesTheOperatorAsItWas) {
  for (const Case& c : sum_cases()) {
    for (const bool subtract : {false, true}) {
      const auto update = [&](PauliOperator& left) {
        if (subtract)
          left -= c.right;
        else
          left += c.right;
      };
      PauliOperator expected(c.left);
      update(expected);
      const Picture sum = picture(expected);
      for (const bool table : {false, true}) {
        SCOPED_TRACE(c.name + (subtract ? ", -=" : ", +=") + (table ? ", table built" : ", no table"));
        const Picture before = picture(c.left);
        long refusals = 0;
        for (long allowed = 0; allowed < 100000; ++allowed) {
          PauliOperator left(c.left);
          if (table) left.terms();
          bool refused = false;
          t_allocations_left = allowed;
          try {
            update(left);
          } catch (const std::bad_alloc&) {
            refused = true;
          }
          t_allocations_left = -1;
          if (!refused) {
            EXPECT_EQ(picture(left), sum);
            break;
          }
          ++refusals;
          ASSERT_EQ(picture(left), before) << "refused at allocation " << allowed;
          update(left);
          ASSERT_EQ(picture(left), sum) << "summed again after a refusal at allocation " << allowed;
        }
        EXPECT_GT(refusals, 0);
      }
    }
  }
}

// a + b and a - b build a new operator: refused at any allocation, both
// operands are as they were; granted, the result is what the update in place
// gives, ids and freed ids included.
TEST(SumRefusedMidway, NewSumsLeaveTheOperandsAsTheyWere) {
  for (const Case& c : sum_cases()) {
    for (const bool subtract : {false, true}) {
      SCOPED_TRACE(c.name + (subtract ? ", a - b" : ", a + b"));
      PauliOperator updated(c.left);
      if (subtract)
        updated -= c.right;
      else
        updated += c.right;
      const Picture expected = picture(updated), left_before = picture(c.left), right_before = picture(c.right);
      long refusals = 0;
      for (long allowed = 0; allowed < 100000; ++allowed) {
        t_allocations_left = allowed;
        try {
          const PauliOperator result = subtract ? c.left - c.right : c.left + c.right;
          t_allocations_left = -1;
          EXPECT_EQ(picture(result), expected);
          // The next term lands where the update's next term lands.
          PauliOperator next_result(result), next_updated(updated);
          next_result += from_texts({{"X7", 1}, {"Z0 Z1", 2}});
          next_updated += from_texts({{"X7", 1}, {"Z0 Z1", 2}});
          EXPECT_EQ(picture(next_result), picture(next_updated));
          break;
        } catch (const std::bad_alloc&) {
          t_allocations_left = -1;
        }
        ++refusals;
        ASSERT_EQ(picture(c.left), left_before) << "refused at allocation " << allowed;
        ASSERT_EQ(picture(c.right), right_before) << "refused at allocation " << allowed;
      }
      EXPECT_GT(refusals, 0);
    }
  }
}

// A product or quotient by a scalar whose tiny results round to zero frees
// their ids: refused at any allocation, the operator is as it was; granted,
// it equals the one scaled without a refusal, freed ids included.
TEST(SumRefusedMidway, ScalingToZeroLeavesTheOperatorAsItWasWhenRefused) {
  const PauliOperator start = from_texts({{"X0", 1e-300}, {"Z1", 1}, {"Y2 X3", 2e-300}, {"Z4", 3}});
  struct Scaling {
    std::string name;
    std::function<void(PauliOperator&)> apply;
  };
  const std::vector<Scaling> scalings = {
      {"*= 1e-30", [](PauliOperator& op) { op *= cd(1e-30, 0); }},
      {"divided by 1e30", [](PauliOperator& op) { op.update_by_divide(cd(1e30, 0)); }},
      {"divided by 1e30 i", [](PauliOperator& op) { op.update_by_divide(cd(0, 1e30)); }},
  };
  for (const Scaling& s : scalings) {
    PauliOperator expected(start);
    s.apply(expected);
    ASSERT_EQ(expected.terms().size(), 2u) << s.name;
    const Picture scaled = picture(expected), before = picture(start);
    for (const bool table : {false, true}) {
      SCOPED_TRACE(s.name + (table ? ", table built" : ", no table"));
      long refusals = 0;
      for (long allowed = 0; allowed < 1000; ++allowed) {
        PauliOperator op(start);
        if (table) op.terms();
        bool refused = false;
        t_allocations_left = allowed;
        try {
          s.apply(op);
        } catch (const std::bad_alloc&) {
          refused = true;
        }
        t_allocations_left = -1;
        if (!refused) {
          EXPECT_EQ(picture(op), scaled);
          // The freed ids are taken as the unrefused scaling's are.
          PauliOperator next(expected);
          op += from_texts({{"X7", 1}, {"Z0 Z1", 2}, {"Y5", 3}});
          next += from_texts({{"X7", 1}, {"Z0 Z1", 2}, {"Y5", 3}});
          EXPECT_EQ(picture(op), picture(next));
          break;
        }
        ++refusals;
        ASSERT_EQ(picture(op), before) << "refused at allocation " << allowed;
      }
      EXPECT_GT(refusals, 0);
    }
  }
}
