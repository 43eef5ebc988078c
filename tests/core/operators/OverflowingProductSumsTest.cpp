// Products of operators whose terms gather several contributions: a sum whose
// rounded steps overflow is taken again exactly, so a coefficient whose exact
// parts are finite is kept; every other term holds the bits the pair-by-pair
// route gives.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Operators/PauliOperator.h"

namespace {

using namespace Korvo3;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

PauliOperator from_texts(const std::vector<std::pair<std::string, cd>>& terms) {
  std::vector<std::string> texts;
  std::vector<cd> coefs;
  for (const auto& [text, coef] : terms) {
    texts.push_back(text);
    coefs.push_back(coef);
  }
  return PauliOperator(texts, coefs);
}

// Terms in id order, keyed by their letters.
std::vector<std::pair<std::string, cd>> listed(const PauliOperator& op) {
  std::vector<std::pair<std::string, cd>> out;
  for (const auto& [id, term] : op.terms()) out.emplace_back(term.paulis_str("", false, false), term.get_coef());
  return out;
}

bool same_bits(cd a, cd b) {
  return std::bit_cast<uint64_t>(a.real()) == std::bit_cast<uint64_t>(b.real()) &&
         std::bit_cast<uint64_t>(a.imag()) == std::bit_cast<uint64_t>(b.imag());
}

// The product term by term, each pair's PauliTerm product added in turn:
// the route a product whose sums stay finite has always taken.
PauliOperator pairwise(const PauliOperator& a, const PauliOperator& b) {
  PauliOperator out;
  for (const auto& [left_id, left] : a.terms())
    for (const auto& [right_id, right] : b.terms()) out.push_back(left * right);
  return out;
}

}  // namespace

// The exact coefficients come from Python's fractions.Fraction: each operand
// part read exactly, the pairs' products with their phases (X0 Z0 = -i Y0,
// Z0 X0 = i Y0) summed, then rounded once. Each row's overflowing sums are
// of contributions that overflow one by one, or of partial sums that do.
TEST(OverflowingProductSums, ExactlyFiniteSumsAreKept) {
  const double aX = -9.4971141163187351e307, aZ = 6.7631960929802391e307, aZi = -1.9900727048287572e222;
  struct Row {
    std::string name;
    PauliOperator a, b;
    std::map<std::string, cd> exact;  // the terms whose rounded route overflows
  };
  const std::vector<Row> rows{
      {"two contributions, each past the largest double",
       from_texts({{"X0", cd(-0.0, aX)}, {"Z0 Z2", cd(aZ, aZi)}, {"X1", cd(0.5, 0.25)}}),
       from_texts({{"X0", cd(3, 0)}, {"Z0 Z2", cd(0, 3)}}),
       {{"", cd(0x1.0842dcc48f3e8p+740, -0x1.d32ffab9cfa49p+1022)},
        {"Y0 Z2 ", cd(0x1.0842dcc48f3e8p+740, -0x1.d32ffab9cfa49p+1022)}}},
      // I: 1e308 + 1e308 - 1e308 (nearly); the pairs of different letters
      // sum to 0 and +-1.41e308 i, finite on both routes.
      {"a partial sum past the largest double",
       from_texts({{"X0", 1e308}, {"X1", cd(0, 1e308)}, {"X2", cd(7.071067811865476e307, 7.071067811865476e307)}}),
       from_texts({{"X0", 1}, {"X1", cd(0, -1)}, {"X2", cd(-0.7071067811865476, 0.7071067811865476)}}),
       {{"", cd(0x1.1ccf385ebc89fp+1023, 0)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PauliOperator product;
    ASSERT_NO_THROW(product = row.a * row.b);
    PauliOperator updated(row.a);
    ASSERT_NO_THROW(updated *= row.b);
    EXPECT_TRUE(updated.is_equal_with(product));
    // Every other term: the pair-by-pair route's bits (its order is held
    // below, where no sum overflows).
    std::map<std::string, cd> plain;
    for (const auto& [left_id, left] : row.a.terms())
      for (const auto& [right_id, right] : row.b.terms()) {
        const PauliTerm pair = left * right;
        plain[pair.paulis_str("", false, false)] += pair.get_coef();
      }
    std::map<std::string, cd> got;
    for (const auto& [key, coef] : listed(product)) got[key] = coef;
    for (const auto& [key, coef] : plain) {
      SCOPED_TRACE(key);
      const auto exact = row.exact.find(key);
      const cd want = exact != row.exact.end() ? exact->second : coef;
      if (exact != row.exact.end()) EXPECT_FALSE(std::isfinite(coef.real()) && std::isfinite(coef.imag()));
      if (want == cd(0, 0)) {
        EXPECT_EQ(got.count(key), 0u);
        continue;
      }
      ASSERT_EQ(got.count(key), 1u);
      EXPECT_TRUE(same_bits(got[key], want)) << got[key] << " against " << want;
    }
    for (const auto& [key, coef] : got) EXPECT_EQ(plain.count(key), 1u) << key;
  }
}

// A coefficient whose exact parts lie past the largest double is refused as
// before, both operands left as they were.
TEST(OverflowingProductSums, ExactlyInfiniteSumsAreStillRefused) {
  const PauliOperator a = from_texts({{"X0", cd(-0.0, -9.4971141163187351e307)}, {"Z0 Z2", 6.7631960929802391e307}});
  const PauliOperator b = from_texts({{"X0", cd(3, 0)}, {"Z0 Z2", cd(3, 0)}});  // Y0 Z2: i (3 aZ - 3 aX i), 2.8e308 i
  PauliOperator updated(a);
  const auto before = listed(updated);
  EXPECT_THROW(updated *= b, std::invalid_argument);
  const auto after = listed(updated);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_TRUE(same_bits(after[i].second, before[i].second));
  }
}

// Products in the normal range, many pairs landing on each term: the bits,
// signed zeros and term order of the pair-by-pair route.
TEST(OverflowingProductSums, OrdinaryProductsKeepTheirBits) {
  std::mt19937_64 engine(20261217);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const auto random_operator = [&](size_t terms, size_t qubits) {
    std::vector<std::pair<std::string, cd>> list;
    for (size_t t = 0; t < terms; ++t) {
      std::string text;
      for (size_t q = 0; q < qubits; ++q) {
        const char letter = "IXYZ"[engine() % 4];
        if (letter == 'I') continue;
        text += (text.empty() ? "" : " ") + std::string(1, letter) + std::to_string(q);
      }
      const double scale = std::ldexp(1.0, int(engine() % 200) - 100);
      list.emplace_back(text, cd(value(engine) * scale, engine() % 5 == 0 ? 0.0 : value(engine) * scale));
    }
    return from_texts(list);
  };
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const PauliOperator a = random_operator(3 + trial % 17, 1 + trial % 4);
    const PauliOperator b = random_operator(2 + trial % 13, 1 + trial % 5);
    const auto got = listed(a * b), want = listed(pairwise(a, b));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_TRUE(same_bits(got[i].second, want[i].second)) << got[i].second << " against " << want[i].second;
    }
  }
}
