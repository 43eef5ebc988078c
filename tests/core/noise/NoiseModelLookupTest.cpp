// The model against the plainest statement of its rules: qubit lists merged
// by sorting them again on every add, tuples found by walking the lists
// (every tuple of a place applies, in list order; an add goes to the last
// tuple of its place). Whatever the model does to be quick, its lists and its
// answers must be those of the walk, in the same order, also after its
// public lists were changed directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ChannelMath.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"
#include "NumberedErrors.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"

using namespace Korvo3;
using channel::throws_with;

namespace {

using numbered_errors::e;
using numbered_errors::ids;

const std::vector<GateType> kOneQubitKinds = {X, RY, H};
const std::vector<GateType> kTwoQubitKinds = {CNOT, CZ};

bool one_qubit_kind(GateType type) {
  return std::find(kOneQubitKinds.begin(), kOneQubitKinds.end(), type) != kOneQubitKinds.end();
}

using Tuple = std::tuple<GateType, int, int, std::vector<int>>;  // second qubit -2 in one-qubit tuples

struct Addition {
  int error;
  GateType type;
  std::vector<size_t> qubits;  // empty: every qubit or pair
};

struct PlainModel {
  std::map<GateType, std::vector<size_t>> single_qubits, double_qubits;
  std::vector<Tuple> singles, doubles;

  void add(const Addition& a) {
    std::vector<size_t> qubits = a.qubits;
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    const bool one = one_qubit_kind(a.type);
    auto& gate_qubits = one ? single_qubits : double_qubits;
    auto entry = gate_qubits.find(a.type);
    if (entry == gate_qubits.end()) {
      gate_qubits[a.type] = qubits;
    } else if (qubits.empty()) {
      entry->second.clear();
    } else if (!entry->second.empty()) {
      entry->second.insert(entry->second.end(), qubits.begin(), qubits.end());
      std::sort(entry->second.begin(), entry->second.end());
      entry->second.erase(std::unique(entry->second.begin(), entry->second.end()), entry->second.end());
    }
    std::vector<std::pair<int, int>> places;
    if (qubits.empty()) places.emplace_back(-1, one ? -2 : -1);
    for (size_t i = 0; i < qubits.size(); ++i) {
      if (one) places.emplace_back(int(qubits[i]), -2);
      for (size_t j = i + 1; !one && j < qubits.size(); ++j) places.emplace_back(int(qubits[i]), int(qubits[j]));
    }
    auto& tuples = one ? singles : doubles;
    for (const auto& [first, second] : places) {
      auto found = std::find_if(tuples.rbegin(), tuples.rend(), [&](const Tuple& t) {
        return std::get<0>(t) == a.type && std::get<1>(t) == first && std::get<2>(t) == second;
      });
      if (found == tuples.rend()) tuples.emplace_back(a.type, first, second, std::vector<int>{a.error});
      else std::get<3>(*found).push_back(a.error);
    }
  }

  // The every-qubit (every-pair) errors, then those of the gate's qubit (pair).
  std::vector<int> lookup(GateType type, const std::vector<size_t>& qubits) const {
    const bool one = one_qubit_kind(type);
    const long long low = static_cast<long long>(one ? qubits[0] : std::min(qubits[0], qubits[1]));
    const long long high = one ? -2 : static_cast<long long>(std::max(qubits[0], qubits[1]));
    std::vector<int> all, own;
    for (const auto& [kind, first, second, errors] : one ? singles : doubles) {
      if (kind != type) continue;
      if (first == -1 && (one || second == -1)) all.insert(all.end(), errors.begin(), errors.end());
      else if (first == low && second == high && low != high) own.insert(own.end(), errors.begin(), errors.end());
    }
    all.insert(all.end(), own.begin(), own.end());
    return all;
  }
};

std::vector<Tuple> tuples_of(const NoiseModel& model, bool one) {
  std::vector<Tuple> out;
  if (one)
    for (const auto& [type, qubit, errors] : model.m_single_gate_errors) out.emplace_back(type, qubit, -2, ids(errors));
  else
    for (const auto& [type, a, b, errors] : model.m_double_gate_errors) out.emplace_back(type, a, b, ids(errors));
  return out;
}

void expect_same_lists(const NoiseModel& model, const PlainModel& plain) {
  EXPECT_EQ(model.single_gate_qubits(), plain.single_qubits);
  EXPECT_EQ(model.double_gate_qubits(), plain.double_qubits);
  EXPECT_EQ(tuples_of(model, true), plain.singles);
  EXPECT_EQ(tuples_of(model, false), plain.doubles);
}

std::vector<int> lookup_ids(const NoiseLookup& lookup, GateType type, const std::vector<size_t>& qubits) {
  std::vector<const std::vector<RozudavError>*> lists;
  lookup.error_lists(type, qubits, lists);
  std::vector<int> out;
  for (const auto* errors : lists)
    for (int id : ids(*errors)) out.push_back(id);
  return out;
}

// Every kind on every qubit (pair, in both orders) up to `qubits`, and one
// qubit past the largest a tuple can name: the model's own look-ups and
// those of a run.
void expect_same_answers(const NoiseModel& model, const PlainModel& plain, size_t qubits) {
  const NoiseLookup run_lookup(model);
  std::vector<std::pair<GateType, std::vector<size_t>>> gates;
  for (GateType type : kOneQubitKinds) {
    for (size_t q = 0; q < qubits; ++q) gates.push_back({type, {q}});
    gates.push_back({type, {size_t{1} << 40}});
  }
  for (GateType type : kTwoQubitKinds)
    for (size_t a = 0; a < qubits / 2; ++a)
      for (size_t b = 0; b < qubits / 2; ++b) gates.push_back({type, {a, b}});
  for (const auto& [type, gate_qubits] : gates) {
    const std::vector<int> expected = plain.lookup(type, gate_qubits);
    const std::string where = gate_type_name(type) + " on " + ::testing::PrintToString(gate_qubits);
    ASSERT_EQ(lookup_ids(run_lookup, type, gate_qubits), expected) << where;
    ASSERT_EQ(model.check(type, gate_qubits), !expected.empty()) << where;
    if (expected.empty())
      EXPECT_TRUE(throws_with([&] { model.get_rozudav_error(type, gate_qubits); }, "get_rozudav_error")) << where;
    else
      ASSERT_EQ(ids(model.get_rozudav_error(type, gate_qubits)), expected) << where;
  }
}

// Additions as a calibrated device and a careless user make them: qubits in
// ascending runs, out of order, repeated, in lists, and now and then an error
// for every qubit or pair.
std::vector<Addition> random_additions(uint64_t seed, size_t count, size_t qubits) {
  std::mt19937_64 engine(seed);
  auto pick = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine); };
  std::vector<Addition> additions;
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool one = pick(3) != 0;
    const GateType type = one ? kOneQubitKinds[pick(kOneQubitKinds.size())] : kTwoQubitKinds[pick(kTwoQubitKinds.size())];
    Addition a{int(1 + pick(999)), type, {}};
    switch (pick(10)) {
      case 0:
        break;  // every qubit or pair
      case 1: case 2: case 3:
        a.qubits = {next % qubits, (next + 1) % qubits};  // a calibration walk
        if (one) a.qubits.pop_back();
        ++next;
        break;
      default:
        for (size_t k = 0, size = (one ? 1 : 2) + pick(3); k < size; ++k) a.qubits.push_back(pick(qubits));
        if (!one && std::all_of(a.qubits.begin(), a.qubits.end(), [&](size_t q) { return q == a.qubits[0]; }))
          a.qubits.push_back((a.qubits[0] + 1) % qubits);
    }
    additions.push_back(a);
  }
  return additions;
}

struct ModelCase {
  const char* name;
  std::vector<Addition> additions;
  size_t qubits;  // the look-ups cover qubits below this
};

std::vector<ModelCase> model_cases() {
  std::vector<Addition> per_qubit, descending, pairs;
  for (size_t q = 0; q < 40; ++q) per_qubit.push_back({int(q + 1), RY, {q}});
  for (size_t q = 40; q-- > 0;) descending.push_back({int(q + 1), RY, {q}});
  for (size_t q = 0; q + 1 < 20; ++q) pairs.push_back({int(q + 1), CNOT, {q + 1, q}});
  std::vector<Addition> mixed = {{1, RY, {}}, {2, CZ, {}}};
  mixed.insert(mixed.end(), per_qubit.begin(), per_qubit.begin() + 10);
  mixed.insert(mixed.end(), pairs.begin(), pairs.begin() + 10);
  mixed.push_back({900, RY, {}});
  mixed.push_back({901, CZ, {1, 3, 5}});
  mixed.push_back({902, CZ, {}});
  return {
      {"one error for every qubit and pair", {{1, X, {}}, {2, CNOT, {}}, {3, X, {}}}, 8},
      {"one error per qubit, ascending", per_qubit, 44},
      {"one error per qubit, descending", descending, 44},
      {"one error per neighbouring pair", pairs, 44},
      {"all qubits and pairs mixed with their own", mixed, 44},
      {"repeated adds on one qubit and one pair",
       {{1, H, {3}}, {2, H, {3, 3}}, {3, H, {2}}, {4, H, {3}}, {5, CZ, {4, 2}}, {6, CZ, {2, 4}}, {7, CZ, {2, 4, 6}}},
       10},
      {"a long list merged into a list with gaps",
       {{1, X, {0, 10, 20}}, {2, X, {25, 5, 15, 10, 0, 30}}, {3, X, {29}}, {4, X, {1, 2, 3}}, {5, CZ, {8, 0}},
        {6, CZ, {4, 2, 6}}},
       34},
      {"random additions, seed 1", random_additions(1, 400, 48), 50},
      {"random additions, seed 2", random_additions(2, 400, 12), 14},
  };
}

}  // namespace

TEST(NoiseModelLookup, ListsAndAnswersAreThoseOfAPlainWalk) {
  for (const auto& c : model_cases()) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    PlainModel plain;
    std::optional<NoiseModel> halfway;
    std::optional<PlainModel> plain_halfway;
    for (size_t i = 0; i < c.additions.size(); ++i) {
      const Addition& a = c.additions[i];
      if (a.qubits.empty()) model.add_all_qubit_rozudav_error(e(a.error), a.type);
      else model.add_rozudav_error(e(a.error), a.type, a.qubits);
      plain.add(a);
      expect_same_lists(model, plain);
      if (i % 50 == 49) expect_same_answers(model, plain, c.qubits);
      if (i == c.additions.size() / 2) {
        halfway = model;
        plain_halfway = plain;
      }
    }
    expect_same_answers(model, plain, c.qubits);
    // A copy looks up in its own lists, whatever happens to its source later.
    ASSERT_TRUE(halfway.has_value());
    expect_same_lists(*halfway, *plain_halfway);
    expect_same_answers(*halfway, *plain_halfway, c.qubits);
  }
}

// The lists are public members: a tuple appended or removed directly, not
// through the tuple updates, is still read, and later adds build on it.
TEST(NoiseModelLookup, ListsChangedDirectlyAreReadAsTheyStand) {
  NoiseModel model;
  model.add_rozudav_error(e(1), X, {1, 2});
  model.add_rozudav_error(e(2), CZ, {0, 1});

  model.m_single_gate_errors.emplace_back(X, 5, std::vector<RozudavError>{e(3)});
  model.m_double_gate_errors.emplace_back(CZ, 2, 3, std::vector<RozudavError>{e(4)});
  EXPECT_EQ(ids(model.get_rozudav_error(X, {5})), std::vector<int>{3});
  EXPECT_EQ(ids(model.get_rozudav_error(CZ, {3, 2})), std::vector<int>{4});
  model.add_rozudav_error(e(5), X, {5});
  model.add_rozudav_error(e(6), CZ, {2, 3});
  EXPECT_EQ(ids(model.get_rozudav_error(X, {5})), (std::vector<int>{3, 5}));
  EXPECT_EQ(ids(model.get_rozudav_error(CZ, {2, 3})), (std::vector<int>{4, 6}));
  EXPECT_EQ(model.m_single_gate_errors.size(), 3u);
  EXPECT_EQ(model.m_double_gate_errors.size(), 2u);

  // A tuple added twice for one place: both apply, in list order, and an
  // update goes to the last.
  model.m_single_gate_errors.emplace_back(X, 5, std::vector<RozudavError>{e(7)});
  EXPECT_EQ(ids(model.get_rozudav_error(X, {5})), (std::vector<int>{3, 5, 7}));
  model.add_rozudav_error(e(8), X, {5});
  EXPECT_EQ(ids(std::get<2>(model.m_single_gate_errors[3])), (std::vector<int>{7, 8}));
  EXPECT_EQ(ids(model.get_rozudav_error(X, {5})), (std::vector<int>{3, 5, 7, 8}));

  model.m_single_gate_errors.clear();
  EXPECT_FALSE(model.check(X, {2}));
  model.add_rozudav_error(e(9), X, {2});
  EXPECT_EQ(ids(model.get_rozudav_error(X, {2})), std::vector<int>{9});
  EXPECT_EQ(model.m_single_gate_errors.size(), 1u);
}

namespace {

// The walk's reference for the lists as they stand.
PlainModel plain_of(const NoiseModel& model) {
  PlainModel plain;
  plain.single_qubits = model.single_gate_qubits();
  plain.double_qubits = model.double_gate_qubits();
  plain.singles = tuples_of(model, true);
  plain.doubles = tuples_of(model, false);
  return plain;
}

NoiseModel model_of(const std::vector<Addition>& additions) {
  NoiseModel model;
  for (const Addition& a : additions) {
    if (a.qubits.empty()) model.add_all_qubit_rozudav_error(e(a.error), a.type);
    else model.add_rozudav_error(e(a.error), a.type, a.qubits);
  }
  return model;
}

struct ListEdit {
  const char* name;
  std::function<void(NoiseModel&)> apply;
  bool lists_as_walk;  // whether later adds also build the walk's very lists
};

std::vector<ListEdit> list_edits() {
  return {
      {"both lists reversed",
       [](NoiseModel& m) {
         std::reverse(m.m_single_gate_errors.begin(), m.m_single_gate_errors.end());
         std::reverse(m.m_double_gate_errors.begin(), m.m_double_gate_errors.end());
       },
       true},
      {"both lists sorted by descending qubits",
       [](NoiseModel& m) {
         std::sort(m.m_single_gate_errors.begin(), m.m_single_gate_errors.end(),
                   [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
         std::sort(m.m_double_gate_errors.begin(), m.m_double_gate_errors.end(), [](const auto& a, const auto& b) {
           return std::tie(std::get<1>(a), std::get<2>(a)) > std::tie(std::get<1>(b), std::get<2>(b));
         });
       },
       true},
      {"lists reassigned from another model of as many tuples",
       [](NoiseModel& m) {
         std::vector<Addition> shifted = random_additions(7, 400, 12);
         NoiseModel other = model_of(shifted);
         other.m_single_gate_errors.resize(m.m_single_gate_errors.size(), other.m_single_gate_errors.front());
         other.m_double_gate_errors.resize(m.m_double_gate_errors.size(), other.m_double_gate_errors.front());
         m.m_single_gate_errors = other.m_single_gate_errors;  // copied into the same memory
         m.m_double_gate_errors = other.m_double_gate_errors;
       },
       false},
      {"tuples relabelled in place",
       [](NoiseModel& m) {
         for (size_t i = 0; i < m.m_single_gate_errors.size(); i += 3)
           std::get<1>(m.m_single_gate_errors[i]) = std::get<1>(m.m_single_gate_errors[i]) == -1 ? 4 : -1;
         for (size_t i = 0; i < m.m_double_gate_errors.size(); i += 2)
           if (std::get<1>(m.m_double_gate_errors[i]) >= 0) std::get<2>(m.m_double_gate_errors[i]) = 11;
       },
       false},
      {"error lists swapped between tuples",
       [](NoiseModel& m) {
         std::swap(std::get<2>(m.m_single_gate_errors[0]), std::get<2>(m.m_single_gate_errors[1]));
         std::swap(std::get<3>(m.m_double_gate_errors[0]), std::get<3>(m.m_double_gate_errors[1]));
       },
       true},
  };
}

}  // namespace

// Lists rearranged or rewritten with their lengths unchanged: runs and the
// model's look-ups read them as they stand, and later adds build on them as
// the walk does. After a rewrite that brings in a place the index never saw,
// an add may start a new tuple for it where the walk adds to the old one;
// every tuple of a place applies, so the answers are the same.
TEST(NoiseModelLookup, ListsRewrittenInPlaceAreReadAsTheyStand) {
  const std::vector<Addition> base = random_additions(3, 400, 12);
  const std::vector<Addition> later = random_additions(4, 200, 12);
  for (const ListEdit& edit : list_edits()) {
    SCOPED_TRACE(edit.name);
    NoiseModel model = model_of(base);
    edit.apply(model);
    PlainModel plain = plain_of(model);
    expect_same_answers(model, plain, 14);
    for (size_t i = 0; i < later.size(); ++i) {
      const Addition& a = later[i];
      if (a.qubits.empty()) model.add_all_qubit_rozudav_error(e(a.error), a.type);
      else model.add_rozudav_error(e(a.error), a.type, a.qubits);
      plain.add(a);
      if (edit.lists_as_walk) expect_same_lists(model, plain);
      if (i % 40 == 39) expect_same_answers(model, plain, 14);
    }
    expect_same_answers(model, plain, 14);
  }
}

// The reversed list of a model with a sure X flip on qubit 0 and a strong Z
// error on qubit 2: the run flips qubit 0 back, whatever the index saw last,
// and a later add lands in qubit 0's tuple.
TEST(NoiseModelLookup, ARunAfterTheListWasReversedFindsEachQubitsErrors) {
  NoiseModel model;
  model.add_rozudav_error(pauli_x_error(1.0), X, {0});
  model.add_rozudav_error(pauli_z_error(0.9), X, {2});
  std::reverse(model.m_single_gate_errors.begin(), model.m_single_gate_errors.end());
  QProg prog;
  prog << QGate(X, {0}, {}) << QMeasure(Qubit(0), CBit(0));
  CPUQVM<double> machine;
  machine.run(prog, 64, model);
  EXPECT_EQ(machine.result().m_counts, (std::unordered_map<std::string, size_t>{{"0", 64}}));

  model.add_rozudav_error(pauli_x_error(1.0), X, {0});
  ASSERT_EQ(model.m_single_gate_errors.size(), 2u);
  EXPECT_EQ(std::get<1>(model.m_single_gate_errors[1]), 0);
  EXPECT_EQ(std::get<2>(model.m_single_gate_errors[1]).size(), 2u);
  machine.run(prog, 64, model);
  EXPECT_EQ(machine.result().m_counts, (std::unordered_map<std::string, size_t>{{"1", 64}}));
}
