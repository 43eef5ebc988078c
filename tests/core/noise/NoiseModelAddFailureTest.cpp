// An add either completes or leaves the model as it was: a pair list ended
// midway (by a cancelled call here; memory running out takes the same way
// back) puts back the tuples it made, the errors it gave older tuples, and
// the gate maps it merged into or emptied.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <tuple>
#include <vector>

#include "Core/Cancellation.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"
#include "NumberedErrors.h"

using namespace Korvo3;

namespace {

using numbered_errors::e;
using numbered_errors::ids;

using Entry = std::tuple<GateType, int, int, std::vector<int>>;

std::vector<Entry> entries(const NoiseModel& model) {
  std::vector<Entry> out;
  for (const auto& [type, qubit, errors] : model.m_single_gate_errors) out.emplace_back(type, qubit, -2, ids(errors));
  for (const auto& [type, a, b, errors] : model.m_double_gate_errors) out.emplace_back(type, a, b, ids(errors));
  return out;
}

bool always() { return true; }

}  // namespace

TEST(NoiseModelAdd, AnAddEndedMidwayLeavesTheModelAsItWas) {
  std::vector<size_t> many(120);  // 7140 pairs: past the first checkpoint
  std::iota(many.begin(), many.end(), size_t{0});
  struct Case {
    const char* name;
    std::vector<GateType> kinds;
    std::vector<size_t> qubits;
  };
  const std::vector<Case> cases = {
      {"a pair list over older pairs", {CNOT}, many},
      {"one-qubit kinds first, then the pair list", {X, RY, CNOT}, many},
      {"a pair list of a kind that had every pair", {CZ}, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    model.add_rozudav_error(e(1), CNOT, {0, 1, 5});
    model.add_rozudav_error(e(2), X, {3, 200});
    model.add_all_qubit_rozudav_error(e(3), CZ);
    model.add_rozudav_error(e(4), CZ, {7, 9});
    for (size_t q = 60; q-- > 30;) model.add_rozudav_error(e(6), X, {q});  // lists of several runs
    const NoiseModel before = model;
    {
      const cancellation::Scope scope(&always, 0);
      EXPECT_THROW(model.add_rozudav_error(e(9), c.kinds, c.qubits), cancellation::Cancelled);
    }
    EXPECT_EQ(entries(model), entries(before));
    EXPECT_EQ(model.single_gate_qubits(), before.single_gate_qubits());
    EXPECT_EQ(model.double_gate_qubits(), before.double_gate_qubits());

    // The model goes on as if the add had never been made.
    model.add_rozudav_error(e(5), CNOT, {1, 0});
    EXPECT_EQ(ids(model.get_rozudav_error(CNOT, {0, 1})), (std::vector<int>{1, 5}));
    EXPECT_FALSE(model.check(CNOT, {2, 3}));
    const NoiseLookup lookup(model);
    std::vector<const std::vector<RozudavError>*> lists;
    lookup.error_lists(CNOT, {0, 1}, lists);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(ids(*lists[0]), (std::vector<int>{1, 5}));
  }
}
