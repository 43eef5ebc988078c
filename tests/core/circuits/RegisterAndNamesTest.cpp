/*
 * Tests how registers, circuits and programs get their generated names and their initial contents.
 * Unnamed registers draw from one shared counter, while NameGenerator keeps a separate count for
 * each prefix. Since earlier tests in the process may have advanced the counters, most checks
 * compare a number with one drawn just before. Such checks hold only while nothing else draws a
 * number in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/RozudavRegister.h"

using namespace Korvo3;

namespace {

// The number after "RozudavRegister" in a generated name.
uint64_t register_number(const std::string& name) {
  const std::string prefix = "RozudavRegister";
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // test.
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoull(name.substr(prefix.size()));
}

int name_number(const std::string& name, const std::string& prefix) {
  EXPECT_EQ(name.rfind(prefix + "_", 0), 0u) << name;
  // Skips the prefix and the underscore: "QProg_12" gives 12, and with an empty prefix "_4" gives
  // 4.
  return std::stoi(name.substr(prefix.size() + 1));
}

}  // namespace

TEST(RozudavRegister, UnnamedRegistersTakeConsecutiveNumbers) {
  RozudavRegister first(3, "", {});
  RozudavRegister second(0, "", {});
  EXPECT_EQ(first.m_size, 3u);
  EXPECT_EQ(first.m_qubits, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_FALSE(first.m_cache_valid);
  EXPECT_EQ(first.m_cached_node_count, 0u);
  EXPECT_EQ(register_number(second.m_name), register_number(first.m_name) + 1);
}

TEST(RozudavRegister, NamedRegisterKeepsListAndConsumesNoNumber) {
  RozudavRegister before;
  RozudavRegister named(2, "r", {5, 7});
  RozudavRegister after;
  EXPECT_EQ(named.m_name, "r");
  EXPECT_EQ(named.m_size, 2u);
  EXPECT_EQ(named.m_qubits, (std::vector<uint64_t>{5, 7}));
  EXPECT_EQ(register_number(after.m_name), register_number(before.m_name) + 1);
}

TEST(RozudavRegister, DefaultIsEmptyWithFreshName) {
  RozudavRegister r;
  EXPECT_EQ(r.m_size, 0u);
  EXPECT_TRUE(r.m_qubits.empty());
  register_number(r.m_name);
}

TEST(RozudavRegister, WrongListLengthIsRefusedWithoutTakingANumber) {
  RozudavRegister before;
  testing::internal::CaptureStderr();
  try {
    // The length check comes before the counter is touched, so the failed construction leaves no
    // gap between the registers before and after it.
    RozudavRegister bad(2, "", {5});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error number of qubits provided.");
  }
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("RozudavRegister.cpp"), std::string::npos) << line;
  EXPECT_NE(line.find("error number of qubits provided."), std::string::npos) << line;
  RozudavRegister after;
  EXPECT_EQ(register_number(after.m_name), register_number(before.m_name) + 1);
  // An empty list means that no list was given and is accepted for any valid size, so only a
  // non-empty list of the wrong length is refused.
  EXPECT_NO_THROW(RozudavRegister(2, "x", {}));
}

TEST(RozudavRegister, NegativeCountIsALengthError) {
  // With an empty list the negative count gets past the length check and fails as a container
  // size. With one entry the length check fires first. The two exception types are unrelated, so
  // neither expectation could pass for the other.
  EXPECT_THROW(RozudavRegister(-1, "neg", {}), std::length_error);
  testing::internal::CaptureStderr();
  EXPECT_THROW(RozudavRegister(-1, "neg", {0}), std::runtime_error);
  testing::internal::GetCapturedStderr();
}

TEST(RozudavRegister, CounterIsUniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 500;
  // Sized before the threads start, so each thread appends to its own list and no lock is needed.
  // The lists are read only after the joins.
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(register_number(RozudavRegister().m_name));
    });
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  // 8 threads of 500 registers must give 4000 different numbers; a number drawn twice would shrink
  // the set.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST(NameGenerator, CountsPerPrefix) {
  const std::string prefix = "NameGeneratorTestPrefix";
  // Expecting 0 needs a prefix that nothing else in the process has used yet.
  EXPECT_EQ(NameGenerator::get_unique_name(prefix), prefix + "_0");
  // A prefix that merely begins with another one has its own count, and using it does not advance
  // the shorter one.
  const std::string other = NameGenerator::get_unique_name(prefix + "Other");
  EXPECT_EQ(other, prefix + "Other_0");
  EXPECT_EQ(NameGenerator::get_unique_name(prefix), prefix + "_1");
  EXPECT_EQ(NameGenerator::get_unique_name(prefix), prefix + "_2");
}

TEST(NameGenerator, EmptyPrefixStillCounts) {
  const int first = name_number(NameGenerator::get_unique_name(""), "");
  EXPECT_EQ(name_number(NameGenerator::get_unique_name(""), ""), first + 1);
}

TEST(NameGenerator, CircuitsAndProgramsCountIndependently) {
  const int circuit = name_number(QCircuit().m_name, "QCircuit");
  const int program = name_number(QProg().m_name, "QProg");
  EXPECT_EQ(name_number(QCircuit().m_name, "QCircuit"), circuit + 1);
  EXPECT_EQ(name_number(QProg().m_name, "QProg"), program + 1);
}

TEST(NameGenerator, NamesAreUniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 500;
  const std::string prefix = "ThreadedPrefix";
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(NameGenerator::get_unique_name(prefix));
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_TRUE(all.count(prefix + "_0"));
  // With 4000 distinct names, finding both 0 and 3999 shows that the count starts at 0 and reaches
  // the last expected number.
  EXPECT_TRUE(all.count(prefix + "_" + std::to_string(kThreads * kEach - 1)));
}

TEST(QCircuitConstruction, SizedCircuitTakesTwoRegisterNumbers) {
  RozudavRegister before;
  QCircuit sized(3);
  RozudavRegister after;
  // If the register before has number n, the circuit ends up with n + 2 and the next register gets
  // n + 3. Construction uses two numbers and keeps the second.
  EXPECT_EQ(register_number(sized.m_register.m_name), register_number(before.m_name) + 2);
  EXPECT_EQ(register_number(after.m_name), register_number(before.m_name) + 3);
  EXPECT_EQ(sized.m_register.m_size, 3u);
  EXPECT_GE(sized.m_nodes.capacity(), 300u);
  EXPECT_THROW(QCircuit(size_t{1} << 40), std::invalid_argument);
}

TEST(QCircuitConstruction, CopyKeepsNameAndRecords) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(X, {1}, {});
  c.dagger_in_place();
  c.control_in_place({4});
  QCircuit copy(c);
  EXPECT_EQ(copy.m_name, c.m_name);
  EXPECT_EQ(copy.m_dagger_segments, c.m_dagger_segments);
  EXPECT_EQ(copy.m_control_segments, c.m_control_segments);
  // The dagger record covers the two gates present when it was made, and a copy must carry that
  // count along with the segments.
  EXPECT_EQ(copy.m_dagger_covered, 2u);
  QCircuit assigned;
  assigned = c;
  EXPECT_EQ(assigned.m_name, c.m_name);
  EXPECT_EQ(assigned.qubits(), c.qubits());
}
