// A model built from the same adds in any order holds the same qubit lists,
// read ascending without repeats, and the same errors at every place; the
// stored lists hold each qubit once whatever order merged them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "NumberedErrors.h"

using namespace Korvo3;

namespace {

using numbered_errors::e;
using numbered_errors::ids;
using GateQubits = std::map<GateType, std::vector<size_t>>;

struct Add {
  int error;
  GateType type;
  std::vector<size_t> qubits;
};

// Every place with its errors, sorted by place: the tuples' order in the
// list follows the adds, what each place holds does not.
std::vector<std::tuple<GateType, int, int, std::vector<int>>> places(const NoiseModel& model) {
  std::vector<std::tuple<GateType, int, int, std::vector<int>>> out;
  for (const auto& [type, q, errors] : model.m_single_gate_errors) out.emplace_back(type, q, -2, ids(errors));
  for (const auto& [type, a, b, errors] : model.m_double_gate_errors) out.emplace_back(type, a, b, ids(errors));
  std::sort(out.begin(), out.end());
  return out;
}

GateQubits ascending_sets(const GateQubits& stored) {
  GateQubits out;
  for (auto [type, qubits] : stored) {
    std::sort(qubits.begin(), qubits.end());
    out[type] = qubits;
  }
  return out;
}

NoiseModel built(const std::vector<Add>& adds) {
  NoiseModel model;
  for (const Add& a : adds) model.add_rozudav_error(e(a.error), a.type, a.qubits);
  return model;
}

}  // namespace

TEST(NoiseModelAddOrder, ListsReadTheSameWhateverTheOrder) {
  // One error per qubit (the error number follows the qubit, so the places
  // tell the orders apart if an error lands on the wrong qubit), pairs of
  // neighbours, and lists of a few qubits each.
  constexpr size_t kQubits = 3000;
  std::vector<Add> adds;
  for (size_t q = 0; q < kQubits; ++q) adds.push_back({int(1 + q % 997), RY, {q}});
  for (size_t q = 0; q + 1 < kQubits; q += 7) adds.push_back({int(1 + q % 991), CZ, {q, q + 1}});
  for (size_t q = 0; q + 40 < kQubits; q += 211) adds.push_back({5, X, {q + 40, q, q + 13}});

  std::vector<Add> descending(adds.rbegin(), adds.rend());
  std::vector<Add> shuffled = adds;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
  std::vector<Add> interleaved;  // from both ends towards the middle, as a dict's order may give
  for (size_t low = 0, high = adds.size(); low < high;) {
    interleaved.push_back(adds[low++]);
    if (low < high) interleaved.push_back(adds[--high]);
  }
  std::vector<Add> blocks;  // ascending runs of 100, the runs descending
  for (size_t end = adds.size(); end > 0;) {
    const size_t begin = end >= 100 ? end - 100 : 0;
    blocks.insert(blocks.end(), adds.begin() + static_cast<std::ptrdiff_t>(begin),
                  adds.begin() + static_cast<std::ptrdiff_t>(end));
    end = begin;
  }
  // Each qubit of RY again, out of order: nothing new for the lists.
  std::vector<Add> repeated = shuffled;
  for (size_t q = kQubits; q-- > 0;) repeated.push_back({int(1 + q % 997), RY, {q}});

  const NoiseModel reference = built(adds);
  const GateQubits single = reference.single_gate_qubits();
  const GateQubits pairs = reference.double_gate_qubits();
  std::vector<size_t> all(kQubits);
  std::iota(all.begin(), all.end(), size_t{0});
  ASSERT_EQ(single.at(RY), all);

  const struct {
    const char* name;
    const std::vector<Add>& adds;
  } orders[] = {{"descending", descending},
                {"shuffled", shuffled},
                {"from both ends", interleaved},
                {"descending blocks of ascending adds", blocks},
                {"shuffled, then every qubit again descending", repeated}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    const NoiseModel model = built(order.adds);
    EXPECT_EQ(model.single_gate_qubits(), single);
    EXPECT_EQ(model.double_gate_qubits(), pairs);
    // As stored: each qubit once, whatever order the runs are in.
    EXPECT_EQ(ascending_sets(model.m_single_gate_qubits), single);
    EXPECT_EQ(ascending_sets(model.m_double_gate_qubits), pairs);
    if (&order.adds != &repeated) {
      EXPECT_EQ(places(model), places(reference));
    }
  }
}

// A list written directly, out of order or with repeats, is read ascending
// and merged into by later adds like any other.
TEST(NoiseModelAddOrder, ListsWrittenDirectlyAreSortedByTheNextAdd) {
  NoiseModel model;
  model.add_rozudav_error(e(1), X, {4});
  model.m_single_gate_qubits[X] = {9, 2, 9, 4};
  EXPECT_EQ(model.single_gate_qubits().at(X), (std::vector<size_t>{2, 4, 9}));
  model.add_rozudav_error(e(2), X, {3});
  model.add_rozudav_error(e(3), X, {9});
  EXPECT_EQ(model.single_gate_qubits().at(X), (std::vector<size_t>{2, 3, 4, 9}));
  EXPECT_EQ(model.m_single_gate_qubits.at(X).size(), 4u);

  model.m_double_gate_qubits[CZ] = {7, 1};
  model.add_rozudav_error(e(4), CZ, {0, 7});
  EXPECT_EQ(model.double_gate_qubits().at(CZ), (std::vector<size_t>{0, 1, 7}));
}
