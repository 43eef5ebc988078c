#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "AlgebraTable.h"
#include "LargeAlgebraTable.h"
#include "Operators/PauliOperator.h"

using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using algebra_table::cd;
using algebra_table::fingerprint;

namespace {

// large_table's cases (seeds 5000, 5001, ...) taken from the build where the
// operator kept its terms in a map by id and every key in a vector of its
// own: ids, keys, widths, coefficient bits, comparisons and text forms.
const std::vector<std::vector<uint64_t>> kRecorded = {
    {0x5944b10776e2ec65ULL, 0xd4c48398da01c6caULL, 0xb69ea92d85002ad6ULL, 0x38d53fe406502804ULL, 0x869d58ec17c0009cULL, 0x1ae6506258f99dafULL, 0x082292a99cceff4bULL, 0xea4180a333a9bd3dULL, 0xa524e79e77e47a59ULL, 0xc6ff9202a56600b6ULL, 0xfd89697846f1c8d6ULL, 0x4292629d2665daa1ULL, 0xb69ea92d85002ad6ULL, 0x5944b10776e2ec65ULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0x71535758f914ab7aULL, 0x8776deb38725997cULL},
    {0xb04e8b7b129439e6ULL, 0x036e5756b77faca4ULL, 0x93c4756e918be114ULL, 0xe6ba11f916050682ULL, 0x99e2d2d1ce4abb00ULL, 0x3a28b26b577669e1ULL, 0xd924f702db263c81ULL, 0xe7d64b577ad974b8ULL, 0x47369ee6f724b247ULL, 0xbb63255ec51d1382ULL, 0x7a0f26f7dcf6f83cULL, 0x8d33e2c3120b1f46ULL, 0x93c4756e918be114ULL, 0xb04e8b7b129439e6ULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0x521310bfcbc9df6dULL, 0x42f7a4a83aaffc68ULL},
    {0xb41d0a2bce2b0eb9ULL, 0x35c2fddfa23e5437ULL, 0xd6acb6d727d36956ULL, 0xed4d753fcbf0d230ULL, 0x5c2f23249d68897eULL, 0x208f82ddef47dec7ULL, 0xf8c5c8c71195eabfULL, 0xe1c731a9e9c7ff46ULL, 0xd878acf1ac9da098ULL, 0x5f2d8740db6bba9eULL, 0x878ac021ad9ef687ULL, 0x144581d390d3b495ULL, 0xd6acb6d727d36956ULL, 0xb41d0a2bce2b0eb9ULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0xe6f8d7fb9639e5dfULL, 0xf0f8cbb00875fb6dULL},
    {0x4d933c1ac601a8dcULL, 0x1af7edefef4115acULL, 0x67cbacd1cec94571ULL, 0x786b02aee0cef292ULL, 0x8759b5b01d4c7d0dULL, 0xeaa7286c85bda2c5ULL, 0xe99f3dbe08d9fbb9ULL, 0x6e6766c82ab23594ULL, 0x32c11b478bf8aeefULL, 0x5f2d8740db6bba9eULL, 0x7f628988c0d87c1aULL, 0x6c87cd693fbf4dd3ULL, 0x67cbacd1cec94571ULL, 0x4d933c1ac601a8dcULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0xcbf055118c3ed93fULL, 0xae843a3bd5c3464cULL},
    {0xdf4f7b57a52ed444ULL, 0x93a2a1594333c050ULL, 0xd37dd779ce4c8352ULL, 0xbba355c0bdbcd749ULL, 0x41ac0589310bcfa8ULL, 0xb993170740e5f165ULL, 0x3a97a7ebe2b90e65ULL, 0xb1234fe1bb8fdf2dULL, 0xd1b9fbf55d0e93b3ULL, 0xb82cedfad8766ca4ULL, 0x29f5d1bd4ed4aa56ULL, 0x51d794fbf9dda617ULL, 0xd37dd779ce4c8352ULL, 0xdf4f7b57a52ed444ULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0x8cfd36433309cdcfULL, 0x4046d7f10cba1d17ULL},
    {0x3cf0696245a144dcULL, 0xe9f45c7f821bd995ULL, 0x0901013ef7464a6bULL, 0x25d8386b2d8fbde5ULL, 0x13cf4c4ad8d434a1ULL, 0x3a3a0be9a8e56519ULL, 0x9a61093d5185b1fdULL, 0x69092df0c6b0d312ULL, 0x8cc8cb442febb49bULL, 0x47b2693bc24ba591ULL, 0xe30559c6884e94aeULL, 0xb11e72e94a85309eULL, 0x0901013ef7464a6bULL, 0x3cf0696245a144dcULL, 0x0000000000000001ULL, 0x0000000000000001ULL, 0x756ce4936c651ee0ULL, 0xd3d31a6dc20ad74bULL},
};

// One change of an operator: each of the routes that add, remove, rescale or
// widen its terms.
using Change = std::function<void(PauliOperator&)>;
std::vector<std::pair<const char*, Change>> changes() {
  const auto pair = algebra_table::random_pair(31, 40, 60);
  const PauliOperator b = pair.b;
  PauliTerm term(cd(0.25, -1.0));
  term.push_back('Y', 45);
  return {
      {"push_back", [=](PauliOperator& op) { op.push_back(term); }},
      {"+= term", [=](PauliOperator& op) { op.update_by_add(term); }},
      {"-= term", [=](PauliOperator& op) { op.update_by_sub(term); }},
      {"+=", [=](PauliOperator& op) { op += b; }},
      {"-= itself", [](PauliOperator& op) { op -= PauliOperator(op); }},
      {"*= scalar", [](PauliOperator& op) { op *= cd(0.0, -2.0); }},
      {"*= 0", [](PauliOperator& op) { op *= cd(0.0, 0.0); }},
      {"/=", [](PauliOperator& op) { op.update_by_divide(cd(4.0, 0.0)); }},
      {"*=", [=](PauliOperator& op) { op *= b; }},
      {"^ (left widened)", [=](PauliOperator& op) { (void)(op ^ b); }},
      {"^= 2", [](PauliOperator& op) { op ^= 2ul; }},
      {"set_max_qbit_idx", [](PauliOperator& op) { op.set_max_qbit_idx(op.max_qbit_idx() + 7); }},
      {"= copy", [=](PauliOperator& op) { op = b; }},
      {"= moved", [=](PauliOperator& op) { op = PauliOperator(b) * cd(3.0, 0.0); }},
  };
}

}  // namespace

TEST(PauliTermTable, LargeOperatorsKeepEveryBitOfTheRecordedOnes) {
  const auto& cases = large_table::cases();
  ASSERT_EQ(kRecorded.size(), cases.size());
  for (size_t r = 0; r < cases.size(); ++r) {
    const auto got = large_table::case_fingerprints(5000 + r, cases[r]);
    ASSERT_EQ(got.size(), large_table::result_names().size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], kRecorded[r][i]) << "case " << r << " (" << cases[r].qubits << " qubits, "
                                         << cases[r].terms << " terms), " << large_table::result_names()[i];
  }
}

TEST(PauliTermTable, TableAskedBeforeAChangeShowsTheChange) {
  // Each change applied to two equal operators, one of which was asked for
  // its table before: afterwards both tables hold the same bits, and those of
  // the operator a fresh copy of it shows.
  for (const auto& [name, change] : changes()) {
    const auto pair = algebra_table::random_pair(17, 20, 40);
    PauliOperator asked(pair.a), fresh(pair.a);
    ASSERT_EQ(fingerprint(asked), fingerprint(fresh));
    const size_t before = asked.terms().size();
    ASSERT_EQ(before, pair.a.terms().size());
    change(asked);
    change(fresh);
    const uint64_t expected = fingerprint(fresh);
    EXPECT_EQ(fingerprint(asked), expected) << name;
    EXPECT_EQ(fingerprint(PauliOperator(asked)), expected) << name;
    // The table asked again is the one kept: the same object, same bits.
    EXPECT_EQ(&asked.terms(), &asked.terms()) << name;
    EXPECT_EQ(fingerprint(asked), expected) << name;
  }
}

TEST(PauliTermTable, AReferenceHeldAcrossChangesFollowsThem) {
  // A reference taken before a change shows, entry for entry, what a table
  // built afresh from the changed operator shows.
  for (const auto& [name, change] : changes()) {
    const auto pair = algebra_table::random_pair(19, 20, 40);
    PauliOperator op(pair.a);
    const PauliOperator::TermTable& held = op.terms();
    change(op);
    const PauliOperator fresh(op);  // a copy builds its own table
    const auto& expected = fresh.terms();
    ASSERT_EQ(held.size(), expected.size()) << name;
    auto e = expected.begin();
    for (auto h = held.begin(); h != held.end(); ++h, ++e) {
      ASSERT_EQ(h->first, e->first) << name;
      EXPECT_EQ(h->second.get_key().significant_words().size(), e->second.get_key().significant_words().size())
          << name;
      EXPECT_TRUE(h->second.get_key().is_equal_with(e->second.get_key())) << name;
      EXPECT_EQ(h->second.get_max_qbit_idx(), e->second.get_max_qbit_idx()) << name;
      const cd got = h->second.get_coef(), want = e->second.get_coef();
      EXPECT_EQ(std::memcmp(&got, &want, sizeof(cd)), 0) << name;
    }
  }
}

TEST(PauliTermTable, CopiesAndMovesKeepTheirOwnTables) {
  const auto pair = algebra_table::random_pair(23, 60, 80);
  PauliOperator source(pair.a);
  const auto& source_table = source.terms();
  PauliOperator copy(source);
  EXPECT_NE(&copy.terms(), &source_table);
  EXPECT_EQ(fingerprint(copy), fingerprint(pair.a));
  // A move hands its table over as it is.
  PauliOperator moved(std::move(source));
  EXPECT_EQ(&moved.terms(), &source_table);
  // An operator that handed out its table keeps it and shows what it takes.
  PauliOperator assigned;
  const auto& assigned_table = assigned.terms();
  assigned = std::move(moved);
  EXPECT_EQ(&assigned.terms(), &assigned_table);
  EXPECT_EQ(assigned_table.size(), pair.a.terms().size());
  EXPECT_EQ(fingerprint(assigned), fingerprint(pair.a));
  // The copy is untouched by its source's changes and by its end.
  assigned += pair.b;
  { PauliOperator gone = std::move(assigned); }
  EXPECT_EQ(fingerprint(copy), fingerprint(pair.a));
}

TEST(PauliTermTable, ThreadsAskingAtOnceShareOneTable) {
  // Eight threads ask a fresh operator at once, for several operators: one
  // table is kept, and every thread reads the same, whole one.
  for (uint64_t seed = 0; seed < 6; ++seed) {
    const auto pair = algebra_table::random_pair(40 + seed, 60, 3000);
    const PauliOperator op = pair.a + pair.b;
    const uint64_t expected = fingerprint(PauliOperator(op));
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const PauliOperator::TermTable*> seen(kThreads);
    std::vector<uint64_t> prints(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        seen[t] = &op.terms();
        prints[t] = fingerprint(op);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t], seen[0]) << seed;
      EXPECT_EQ(prints[t], expected) << seed;
    }
  }
}
