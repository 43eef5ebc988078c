#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ChannelMath.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"

using namespace Korvo3;
using channel::throws_with;

namespace {

// Error number n is an X flip of probability n/10, so lists can be read back as numbers.
RozudavError e(int n) { return pauli_x_error(0.1 * n); }

std::vector<int> ids(const std::vector<RozudavError>& errors) {
  std::vector<int> out;
  for (const auto& error : errors) out.push_back(static_cast<int>(std::lround(error.pauli_map().at("X") * 10)));
  return out;
}

struct Addition {
  int error;
  GateType type;
  std::optional<std::vector<size_t>> qubits;  // none: for all qubits
};

struct Lookup {
  GateType type;
  std::vector<size_t> qubits;
  std::vector<int> errors;  // empty: none apply
};

struct AccumulationCase {
  const char* name;
  std::vector<Addition> additions;
  std::map<GateType, std::vector<size_t>> gate_qubits;
  std::vector<std::tuple<GateType, int, int, std::vector<int>>> tuples;  // second qubit -2 for one-qubit tuples
  std::vector<Lookup> lookups;
};

std::vector<AccumulationCase> accumulation_cases() {
  return {
      {"all qubits, then one qubit: both apply there, the first elsewhere",
       {{1, X, std::nullopt}, {2, X, std::vector<size_t>{3}}},
       {{X, {}}},
       {{X, -1, -2, {1}}, {X, 3, -2, {2}}},
       {{X, {3}, {1, 2}}, {X, {0}, {1}}, {Y, {3}, {}}}},
      {"one qubit, then all qubits",
       {{1, X, std::vector<size_t>{3}}, {2, X, std::nullopt}},
       {{X, {}}},
       {{X, 3, -2, {1}}, {X, -1, -2, {2}}},
       {{X, {3}, {2, 1}}, {X, {0}, {2}}}},
      {"two qubits one after the other stay apart",
       {{1, X, std::vector<size_t>{1}}, {2, X, std::vector<size_t>{2}}},
       {{X, {1, 2}}},
       {{X, 1, -2, {1}}, {X, 2, -2, {2}}},
       {{X, {1}, {1}}, {X, {2}, {2}}, {X, {0}, {}}}},
      {"the same qubit twice accumulates",
       {{1, H, std::vector<size_t>{3}}, {2, H, std::vector<size_t>{3, 3}}},
       {{H, {3}}},
       {{H, 3, -2, {1, 2}}},
       {{H, {3}, {1, 2}}, {H, {2}, {}}}},
      {"a one-qubit look-up reads the first listed qubit",
       {{1, X, std::vector<size_t>{4}}},
       {{X, {4}}},
       {{X, 4, -2, {1}}},
       {{X, {4, 0}, {1}}, {X, {0, 4}, {}}}},
      {"a pair applies in either order",
       {{1, CNOT, std::vector<size_t>{0, 1}}},
       {{CNOT, {0, 1}}},
       {{CNOT, 0, 1, {1}}},
       {{CNOT, {0, 1}, {1}}, {CNOT, {1, 0}, {1}}, {CNOT, {0, 2}, {}}, {CZ, {0, 1}, {}}}},
      {"all pairs twice accumulates once each",
       {{1, CZ, std::nullopt}, {2, CZ, std::nullopt}},
       {{CZ, {}}},
       {{CZ, -1, -1, {1, 2}}},
       {{CZ, {5, 2}, {1, 2}}}},
      {"pairs of a list, then all pairs",
       {{1, CZ, std::vector<size_t>{0, 1, 2}}, {2, CZ, std::nullopt}},
       {{CZ, {}}},
       {{CZ, 0, 1, {1}}, {CZ, 0, 2, {1}}, {CZ, 1, 2, {1}}, {CZ, -1, -1, {2}}},
       {{CZ, {0, 1}, {2, 1}}, {CZ, {2, 0}, {2, 1}}, {CZ, {3, 4}, {2}}}},
      {"pairs of separate lists do not mix",
       {{1, SWAP, std::vector<size_t>{0, 1}}, {2, SWAP, std::vector<size_t>{3, 2}}},
       {{SWAP, {0, 1, 2, 3}}},
       {{SWAP, 0, 1, {1}}, {SWAP, 2, 3, {2}}},
       {{SWAP, {1, 0}, {1}}, {SWAP, {2, 3}, {2}}, {SWAP, {0, 3}, {}}, {SWAP, {1, 2}, {}}}},
      {"a pair twice accumulates",
       {{1, CNOT, std::vector<size_t>{2, 5}}, {2, CNOT, std::vector<size_t>{5, 2}}},
       {{CNOT, {2, 5}}},
       {{CNOT, 2, 5, {1, 2}}},
       {{CNOT, {5, 2}, {1, 2}}}},
      {"kinds are independent",
       {{1, X, std::nullopt}, {2, RZ, std::vector<size_t>{0}}, {3, CZ, std::vector<size_t>{0, 1}}},
       {{X, {}}, {RZ, {0}}, {CZ, {0, 1}}},
       {{X, -1, -2, {1}}, {RZ, 0, -2, {2}}, {CZ, 0, 1, {3}}},
       {{RZ, {0}, {2}}, {X, {0}, {1}}, {CNOT, {0, 1}, {}}, {RX, {0}, {}}, {TOFFOLI, {0, 1, 2}, {}}}},
  };
}

void apply(NoiseModel& model, const Addition& a) {
  if (a.qubits) model.add_rozudav_error(e(a.error), a.type, *a.qubits);
  else model.add_all_qubit_rozudav_error(e(a.error), a.type);
}

}  // namespace

TEST(NoiseModelAccumulation, ErrorsApplyWhereTheyWereAdded) {
  for (const auto& c : accumulation_cases()) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    for (const auto& a : c.additions) apply(model, a);

    std::map<GateType, std::vector<size_t>> gate_qubits = model.single_gate_qubits();
    const std::map<GateType, std::vector<size_t>> double_qubits = model.double_gate_qubits();
    gate_qubits.insert(double_qubits.begin(), double_qubits.end());
    EXPECT_EQ(gate_qubits, c.gate_qubits);

    std::vector<std::tuple<GateType, int, int, std::vector<int>>> tuples;
    for (const auto& [type, qubit, errors] : model.m_single_gate_errors) tuples.emplace_back(type, qubit, -2, ids(errors));
    for (const auto& [type, a, b, errors] : model.m_double_gate_errors) tuples.emplace_back(type, a, b, ids(errors));
    EXPECT_EQ(tuples, c.tuples);

    for (const auto& lookup : c.lookups) {
      const std::string where = gate_type_name(lookup.type) + " on " + ::testing::PrintToString(lookup.qubits);
      EXPECT_EQ(model.check(lookup.type, lookup.qubits), !lookup.errors.empty()) << where;
      if (lookup.errors.empty()) {
        EXPECT_TRUE(throws_with([&] { model.get_rozudav_error(lookup.type, lookup.qubits); }, "get_rozudav_error"))
            << where;
      } else {
        EXPECT_EQ(ids(model.get_rozudav_error(lookup.type, lookup.qubits)), lookup.errors) << where;
      }
    }
  }
}

TEST(NoiseModelAccumulation, KindListsAddToEachKind) {
  NoiseModel model;
  model.add_rozudav_error(e(1), std::vector<GateType>{X, Y, CZ}, {2, 0});
  EXPECT_EQ(ids(model.get_rozudav_error(X, {0})), std::vector<int>{1});
  EXPECT_EQ(ids(model.get_rozudav_error(Y, {2})), std::vector<int>{1});
  EXPECT_EQ(ids(model.get_rozudav_error(CZ, {2, 0})), std::vector<int>{1});
  model.add_all_qubit_rozudav_error(e(2), std::vector<GateType>{Y, H});
  EXPECT_EQ(ids(model.get_rozudav_error(Y, {2})), (std::vector<int>{2, 1}));
  EXPECT_EQ(ids(model.get_rozudav_error(H, {7})), std::vector<int>{2});
  // X and Y on qubits 0 and 2, then Y and H for all: six tuples; no kinds add nothing.
  model.add_rozudav_error(e(3), std::vector<GateType>{}, {1});
  EXPECT_EQ(model.m_single_gate_errors.size(), 6u);
}

TEST(NoiseModelAccumulation, TupleUpdatesDirectly) {
  NoiseModel model;
  model.set_double_gate_error(CZ, e(1), {2, 0, 1});
  EXPECT_TRUE(model.double_gate_qubits().empty());  // the gate maps are left alone
  ASSERT_EQ(model.m_double_gate_errors.size(), 3u);
  const std::vector<std::pair<int, int>> pairs = {{0, 1}, {0, 2}, {1, 2}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(std::get<1>(model.m_double_gate_errors[i]), pairs[i].first);
    EXPECT_EQ(std::get<2>(model.m_double_gate_errors[i]), pairs[i].second);
  }
  model.update_error_tuple(CZ, 2, 1, e(2));
  EXPECT_EQ(ids(std::get<3>(model.m_double_gate_errors[2])), (std::vector<int>{1, 2}));
  model.set_single_gate_error(T, e(3), {4, 1});
  ASSERT_EQ(model.m_single_gate_errors.size(), 2u);
  EXPECT_EQ(std::get<1>(model.m_single_gate_errors[0]), 4);
  EXPECT_EQ(std::get<1>(model.m_single_gate_errors[1]), 1);
  model.set_single_gate_error(T, e(4), {});
  EXPECT_EQ(ids(model.get_rozudav_error(T, {1})), (std::vector<int>{4, 3}));
}

// A two-qubit kind's error given one qubit: the message says to list the pair.
const char* const kPairWanted =
    "double gate error at least 2 qubits. The error of a two-qubit gate was given one qubit: list both qubits of "
    "the pair, or none for every pair";

TEST(NoiseModelRefusals, NothingChangesOnARefusal) {
  struct Case {
    const char* text;
    std::function<void(NoiseModel&)> action;
  };
  const std::vector<Case> cases = {
      {kPairWanted, [](NoiseModel& m) { m.add_rozudav_error(e(1), CZ, {5}); }},
      {kPairWanted, [](NoiseModel& m) { m.add_rozudav_error(e(1), CZ, {5, 5}); }},
      {"add_rozudav_error gate type error.", [](NoiseModel& m) { m.add_all_qubit_rozudav_error(e(1), TOFFOLI); }},
      {"add_rozudav_error gate type error.", [](NoiseModel& m) { m.add_rozudav_error(e(1), BARRIER, {0}); }},
      {"add_rozudav_error gate type error.",
       [](NoiseModel& m) { m.add_rozudav_error(e(1), std::vector<GateType>{X, MS, ORACLE}, {0, 1}); }},
      {kPairWanted,
       [](NoiseModel& m) { m.add_rozudav_error(e(1), std::vector<GateType>{X, CNOT}, {3}); }},
      {"set qubits error", [](NoiseModel& m) { m.set_single_gate_error(CNOT, e(1), {0}); }},
      {"set qubits error", [](NoiseModel& m) { m.set_double_gate_error(X, e(1), {0, 1}); }},
      {"set qubits error", [](NoiseModel& m) { m.set_double_gate_error(TOFFOLI, e(1), {0, 1}); }},
      {kPairWanted, [](NoiseModel& m) { m.set_double_gate_error(CZ, e(1), {4}); }},
      {"update quantum error tuple error", [](NoiseModel& m) { m.update_error_tuple(CNOT, 1, e(1)); }},
      {"update quantum error tuple error", [](NoiseModel& m) { m.update_error_tuple(X, -2, e(1)); }},
      {"update quantum error tuple error", [](NoiseModel& m) { m.update_error_tuple(X, 0, 1, e(1)); }},
      {"update quantum error tuple error", [](NoiseModel& m) { m.update_error_tuple(CZ, 2, 2, e(1)); }},
      {"update quantum error tuple error", [](NoiseModel& m) { m.update_error_tuple(CZ, -1, 3, e(1)); }},
  };
  for (const auto& c : cases) {
    NoiseModel model;
    model.add_rozudav_error(e(9), Y, {0});
    EXPECT_TRUE(throws_with([&] { c.action(model); }, c.text)) << c.text;
    EXPECT_TRUE(model.double_gate_qubits().empty()) << c.text;
    EXPECT_TRUE(model.m_double_gate_errors.empty()) << c.text;
    EXPECT_EQ(model.single_gate_qubits().size(), 1u) << c.text;
    EXPECT_EQ(model.m_single_gate_errors.size(), 1u) << c.text;
  }
}

TEST(NoiseModelRefusals, QubitListsAreChecked) {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(e(1), X);
  model.add_all_qubit_rozudav_error(e(1), CZ);
  EXPECT_THROW(model.check(X, {}), std::invalid_argument);
  EXPECT_THROW(model.check(CZ, {3}), std::invalid_argument);
  EXPECT_THROW(model.get_rozudav_error(CZ, {3}), std::invalid_argument);
  const size_t too_large = static_cast<size_t>(INT_MAX) + 1;
  EXPECT_THROW(model.add_rozudav_error(e(1), X, {too_large}), std::invalid_argument);
  // A qubit no tuple can name still meets the all-qubit errors.
  EXPECT_EQ(ids(model.get_rozudav_error(X, {too_large})), std::vector<int>{1});
  // A gate whose two qubits coincide is no pair.
  EXPECT_EQ(ids(model.get_rozudav_error(CZ, {2, 2})), std::vector<int>{1});
}

TEST(NoiseModelReadOut, StoredAndChecked) {
  NoiseModel model;
  const std::vector<std::vector<double>> good = {{0.9, 0.1}, {0.2, 0.8}};
  model.add_read_out_error(good, 2);
  EXPECT_EQ(model.m_read_out_errors.at(2), good);
  const std::vector<std::vector<double>> second = {{1.0, 0.0}, {0.05, 0.95}};
  model.add_read_out_error(second, 2);
  EXPECT_EQ(model.m_read_out_errors.at(2), second);
  model.add_all_qubit_read_out_error(good);
  EXPECT_EQ(model.m_read_out_errors.at(-1), good);
  EXPECT_EQ(model.m_read_out_errors.size(), 2u);

  struct Case {
    std::vector<std::vector<double>> matrix;
    int qubit;
    std::string text;
  };
  // Each message names the faulty row, what it holds and what it sums to.
  const auto row = [](const std::string& which) {
    return "single qubit read out arg error. " + which +
           ": a row holds 2 probabilities in [0, 1], P(report 0) and P(report 1), that sum to 1";
  };
  const std::vector<Case> refused = {
      {{{0.9, 0.2}, {0.2, 0.8}}, 0, row("Row 0 (true outcome 0) is [0.9, 0.2], summing to 1.1")},
      {{{0.9, 0.1}, {0.2, 0.7}}, 0, row("Row 1 (true outcome 1) is [0.2, 0.7], summing to 0.8999999999999999")},
      {{{0.9, 0.1, 0.0}, {0.2, 0.8}}, 0, row("Row 0 (true outcome 0) is [0.9, 0.1, 0], summing to 1")},
      {{{1.0}, {0.2, 0.8}}, 0, row("Row 0 (true outcome 0) is [1], summing to 1")},
      {{{1.1, -0.1}, {0.2, 0.8}}, 0, row("Row 0 (true outcome 0) is [1.1, -0.1], summing to 1")},
      {{{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}}, 0,
       "add_read_out_error arg error. The matrix has 3 rows: a read-out matrix has 2, row r for true outcome r"},
      {{{0.9, 0.1}}, 0,
       "add_read_out_error arg error. The matrix has 1 row: a read-out matrix has 2, row r for true outcome r"},
      {good, -2, "add_read_out_error arg error. Qubit -2 is no qubit: give a qubit's number, or -1 for every qubit"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(throws_with([&] { model.add_read_out_error(c.matrix, c.qubit); }, c.text));
  }
  EXPECT_EQ(model.m_read_out_errors.size(), 2u);
  EXPECT_EQ(model.m_read_out_errors.at(2), second);
  // Within 1e-6 of 1 a row is accepted.
  EXPECT_NO_THROW(model.add_read_out_error({{0.9, 0.1 + 5e-7}, {0.2, 0.8}}, 3));
}

// A qubit index of a wider type is refused as add_rozudav_error refuses it,
// never narrowed: SIZE_MAX once became -1 (every qubit) and 2^40 qubit 0.
TEST(NoiseModelReadOut, WideQubitIndicesRefusedAsGateErrorsRefuseThem) {
  NoiseModel model;
  const std::vector<std::vector<double>> good = {{0.9, 0.1}, {0.2, 0.8}};
  model.add_read_out_error(good, size_t{3});
  model.add_read_out_error(good, int64_t{-1});
  EXPECT_EQ(model.m_read_out_errors.size(), 2u);
  std::string gate_text;
  try {
    model.add_rozudav_error(e(1), X, {size_t{1} << 40});
  } catch (const std::invalid_argument& error) {
    gate_text = error.what();
  }
  ASSERT_FALSE(gate_text.empty());
  const std::vector<std::function<void()>> refused = {
      [&] { model.add_read_out_error(good, SIZE_MAX); },
      [&] { model.add_read_out_error(good, size_t{1} << 40); },
      [&] { model.add_read_out_error(good, size_t{INT_MAX} + 1); },
      [&] { model.add_read_out_error(good, int64_t{INT_MIN} - 1); },
  };
  for (const auto& call : refused) {
    try {
      call();
      ADD_FAILURE() << "a qubit beyond int's range was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), gate_text);
    }
  }
  EXPECT_EQ(model.m_read_out_errors.size(), 2u);
  EXPECT_EQ(model.m_read_out_errors.count(0), 0u);
}

TEST(NoiseModelState, EnabledAndCopies) {
  NoiseModel empty;
  EXPECT_FALSE(empty.is_enabled());
  EXPECT_EQ(empty.m_flag, 0);
  NoiseModel read_out;
  read_out.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
  EXPECT_TRUE(read_out.is_enabled());
  NoiseModel single;
  single.add_rozudav_error(e(1), S, {0});
  EXPECT_TRUE(single.is_enabled());
  NoiseModel pair;
  pair.add_all_qubit_rozudav_error(amplitude_damping_error(0.1), ISWAP);
  EXPECT_TRUE(pair.is_enabled());

  NoiseModel copy = single;
  copy.add_rozudav_error(e(2), S, {0});
  EXPECT_EQ(ids(single.get_rozudav_error(S, {0})), std::vector<int>{1});
  EXPECT_EQ(ids(copy.get_rozudav_error(S, {0})), (std::vector<int>{1, 2}));

  // Errors are stored as copies: changing the original afterwards changes nothing.
  RozudavError error = pauli_z_error(0.2);
  NoiseModel model;
  model.add_rozudav_error(error, Z, {1});
  error.set_karus_matrices({{1.0, 0.0, 0.0, 1.0}});
  EXPECT_EQ(model.get_rozudav_error(Z, {1}).front().one_qubit_karus_matrices().size(), 2u);
}
