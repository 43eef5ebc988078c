/*
 * Checks how a QResult turns what it holds into keys, counts and probabilities.
 * store_measure_result makes one key from the classical bits and counts one shot. get_prob_list
 * and get_prob_dict work from the counts in one mode and from the state vector, summed over the
 * unlisted qubits, in the other. No machine runs here: the tests fill the public fields
 * themselves, so counts and shots, or state and qubits, must be made to agree by hand.
 */
#include <gtest/gtest.h>

#include "Core/RozudavMachine/QResult.h"
#include "ExecutionTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace execution_test;

namespace {

using reference::error_text;

// n must fit the length of psi, which is 2^n, because m_qubits is filled from n alone.
QResult state_result(const Vector& psi, size_t n) {
  QResult r;
  r.m_state_vector = to_list(psi);
  for (size_t q = 0; q < n; ++q) r.m_qubits.push_back(q);
  return r;
}

}  // namespace

TEST(RunResult, KeysPutTheHighestBitLeftmost) {
  QResult r;
  // Bits 3, 1 and 0 give '1', '0', '1'. Bit 2 is absent and leaves no gap, and storing twice
  // raises the count of the same key.
  r.m_cbits = {{3, true}, {1, false}, {0, true}};
  r.store_measure_result();
  r.store_measure_result();
  EXPECT_EQ(r.m_shots, 2u);
  EXPECT_EQ(r.m_counts.at("101"), 2u);

  QResult single;
  single.m_cbits = {{5, true}};
  single.store_measure_result();
  EXPECT_EQ(single.m_counts.at("1"), 1u);

  QResult none;
  none.store_measure_result();
  EXPECT_EQ(none.m_counts.at(""), 1u);
}

TEST(RunResult, CountingModeIgnoresTheQubitList) {
  QResult r;
  r.m_counts = {{"01", 3}, {"10", 1}};
  r.m_shots = 4;
  // The keys already fix the bits, so even the list {7, 3} is accepted. Three of four shots give
  // 0.75 at index 1. The dictionary holds just the keys that were seen, while the list fills the
  // others with 0.
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, std::vector<size_t>{7, 3}}) {
    EXPECT_EQ(r.get_prob_list(qubits), (std::vector<double>{0.0, 0.75, 0.25, 0.0}));
    EXPECT_EQ(r.get_prob_dict(qubits), (std::map<std::string, double>{{"01", 0.75}, {"10", 0.25}}));
  }
}

TEST(RunResult, CountingModeSizesTheListFromTheLongestKey) {
  QResult r;
  r.m_counts = {{"1", 1}, {"110", 1}};
  r.m_shots = 2;
  // The longest key has three characters, so the list has 8 entries. "1" is read as the number 1
  // and "110" as 6, each with one shot of two.
  EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0, 0.5, 0, 0, 0, 0, 0.5, 0}));
}

TEST(RunResult, CountingModeRefusesUnreadableKeys) {
  QResult empty_key;
  empty_key.m_counts = {{"", 2}};
  empty_key.m_shots = 2;
  EXPECT_THROW(empty_key.get_prob_list({}), std::invalid_argument);
  QResult long_key;
  // A key of 40 characters would ask for a list of 2^40 entries, so it is refused by its length.
  long_key.m_counts = {{std::string(40, '1'), 1}};
  long_key.m_shots = 1;
  EXPECT_THROW(long_key.get_prob_list({}), std::length_error);
}

TEST(RunResult, StateModeOrdersByTheListedQubits) {
  // Qubit 0 in |1>, qubit 1 in |0>: amplitude index 1.
  const QResult r = state_result(basis_state(2, 1), 2);
  EXPECT_EQ(r.get_prob_list({0, 1}), (std::vector<double>{0, 1, 0, 0}));
  // The first listed qubit becomes bit 0 of the index. With {1, 0} the set qubit 0 moves to bit 1,
  // which is index 2. An empty list, as below, means all qubits in their own order.
  EXPECT_EQ(r.get_prob_list({1, 0}), (std::vector<double>{0, 0, 1, 0}));
  EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(r.get_prob_dict({0, 1}), (std::map<std::string, double>{{"00", 0}, {"01", 1}, {"10", 0}, {"11", 0}}));
  EXPECT_EQ(r.get_prob_dict({}), r.get_prob_dict({0, 1}));
  EXPECT_EQ(r.get_prob_list({1}), (std::vector<double>{1, 0}));
}

TEST(RunResult, StateModeMatchesMarginalsOfARandomState) {
  const size_t n = 5;
  const Vector psi = reference::random_state(n, 77);
  const QResult r = state_result(psi, n);
  const std::vector<size_t> qubits{3, 0, 4};
  std::vector<double> expected(8, 0.0);
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    // Bits 3, 0 and 4 of i become bits 0, 1 and 2 of the index: i = 9 (01001) goes to 3 and i = 16
    // to 4. Qubits 1 and 2 are summed out, so each entry collects four amplitudes.
    const uint64_t index = ((i >> 3) & 1) | (((i >> 0) & 1) << 1) | (((i >> 4) & 1) << 2);
    expected[index] += std::norm(psi(i));
  }
  const auto list = r.get_prob_list(qubits);
  const auto dict = r.get_prob_dict(qubits);
  for (size_t j = 0; j < 8; ++j) {
    EXPECT_NEAR(list[j], expected[j], 1e-14);
    EXPECT_NEAR(dict.at(Utils::convert_uinteger_to_binary(j, 3)), expected[j], 1e-14);
  }
}

TEST(RunResult, StateModeRefusesQubitsOutsideTheState) {
  const QResult r = state_result(reference::random_state(3, 1), 3);
  // The message names the first qubit outside the state and how many qubits it has.
  const auto outside = [](size_t q) {
    return "qubits_list arg error. Qubit " + std::to_string(q) +
           " is listed, but the result's state has 3 qubits, 0 to 2: list qubits below 3";
  };
  EXPECT_EQ(error_text([&] { r.get_prob_list({3}); }), outside(3));
  EXPECT_EQ(error_text([&] { r.get_prob_dict({0, 64}); }), outside(64));
  const QResult one = state_result(basis_state(1, 0), 1);
  EXPECT_EQ(error_text([&] { one.get_prob_dict({5}); }),
            "qubits_list arg error. Qubit 5 is listed, but the result's state has 1 qubit, 0 to 0: list qubits below 1");
  EXPECT_EQ(r.get_prob_list({2}).size(), 2u);
}

TEST(RunResult, NeverRunResultIsEmpty) {
  const QResult r;
  EXPECT_TRUE(r.get_prob_dict({}).empty());
  // Without a state the dictionary is empty even for listed qubits, while the list call below
  // raises an error that names the qubit.
  EXPECT_TRUE(r.get_prob_dict({0, 1}).empty());
  EXPECT_TRUE(r.get_prob_list({}).empty());
  EXPECT_EQ(error_text([&] { r.get_prob_list({0}); }),
            "qubits_list arg error. Qubit 0 is listed, but the result holds no state: run a program first");
}

TEST(RunResult, CopiesAreIndependent) {
  QResult r = state_result(basis_state(1, 0), 1);
  r.m_counts["0"] = 1;
  r.m_shots = 1;
  QResult copy(r);
  r.m_counts["0"] = 5;
  EXPECT_EQ(copy.m_counts.at("0"), 1u);
  EXPECT_EQ(copy.m_state_vector.size(), 2u);
}
