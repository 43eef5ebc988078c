/*
 * Checks the NoiseUtils helpers that work on square matrices held as flat lists of complex
 * entries, on lists of such matrices, and on maps from Pauli strings to weights. Expected values
 * are written out by hand or computed with Eigen through the channel and reference helpers.
 * Operator lists are often compared as channels rather than entry by entry, because different
 * lists can describe one and the same channel. Random inputs come from fixed seeds, and refusals
 * are mostly matched by their message text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ChannelMath.h"
#include "Core/Noise/NoiseUtils.h"

using namespace Korvo3;
using channel::cd;
using channel::Matrix;
using channel::throws_with;

namespace {

const KarusMatrix id2 = {1.0, 0.0, 0.0, 1.0};
const KarusMatrix px = {0.0, 1.0, 1.0, 0.0};

// Takes the matrix by value, so the shared constants are never changed. Scaling a Kraus operator
// by f scales its share of the channel by |f|^2, which is why square roots of probabilities are
// passed in below.
KarusMatrix scaled(KarusMatrix m, cd factor) {
  for (auto& v : m) v *= factor;
  return m;
}

// The sum of two scaled unitaries is in general neither unitary nor real, so a dropped conjugate
// or a swapped operand has little chance of passing unseen. The second term uses seed + 100, so
// seeds exactly 100 apart would share a term.
KarusMatrix random_matrix(Eigen::Index d, uint64_t seed) {
  return channel::flatten(reference::random_unitary(d, seed) * cd(0.3, 0.7) +
                          reference::random_unitary(d, seed + 100) * 0.2);
}

}  // namespace

TEST(NoiseUtilsProbs, SumToOne) {
  struct Case {
    std::vector<double> probs;
    bool accepted;
  };
  // A sum off by 1e-8 passes and one off by 2e-7 does not, so the tolerance must stay between the
  // two. NaN needs its own case because a check of the form |sum - 1| > tolerance is false for NaN
  // and would accept it. An empty list sums to 0 and is refused.
  const std::vector<Case> cases = {
      {{0.5, 0.5}, true},
      {{0.3, 0.3, 0.4 + 1e-8}, true},
      {{1.0}, true},
      {{0.5, 0.49}, false},
      {{}, false},
      {{0.5, std::numeric_limits<double>::quiet_NaN()}, false},
      {{1.0 + 2e-7}, false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(NoiseUtils::assert_probs_equal_to_one(c.probs));
    } else {
      EXPECT_TRUE(throws_with([&] { NoiseUtils::assert_probs_equal_to_one(c.probs); },
                              "The sum of probabilities is not equal to 1"));
    }
  }
}

TEST(NoiseUtilsProbs, TensorProbs) {
  const auto probs = NoiseUtils::get_tensor_probs({0.5, 0.5}, {0.2, 0.8});
  // The second operand varies fastest: 0.5 * 0.2, 0.5 * 0.8, then the same pair again for the
  // second 0.5.
  const std::vector<double> expected = {0.1, 0.4, 0.1, 0.4};
  ASSERT_EQ(probs.size(), expected.size());
  for (size_t i = 0; i < probs.size(); ++i) EXPECT_DOUBLE_EQ(probs[i], expected[i]);
  // Both lists sum to 1 here, so only the length can be the cause; the next case has equal lengths
  // and a first sum of 0.9.
  EXPECT_TRUE(throws_with([] { NoiseUtils::get_tensor_probs({1.0}, {0.5, 0.5}); }, "probs size error"));
  EXPECT_TRUE(throws_with([] { NoiseUtils::get_tensor_probs({0.5, 0.4}, {0.5, 0.5}); },
                          "The sum of probabilities is not equal to 1"));
}

TEST(NoiseUtilsMatrices, MatrixEqualComparesPartsWithinTolerance) {
  const double tol = NoiseUtils::karus_tolerance;
  EXPECT_TRUE(NoiseUtils::matrix_equal({}, {}));
  EXPECT_TRUE(NoiseUtils::matrix_equal(id2, {cd(1.0 + tol / 2, -tol / 2), 0.0, 0.0, 1.0}));
  // Only the imaginary part is off, so a comparison of real parts alone would fail here.
  EXPECT_FALSE(NoiseUtils::matrix_equal(id2, {cd(1.0, 2 * tol), 0.0, 0.0, 1.0}));
  // A shorter matrix whose entries all match the start of the other is unequal, not an error.
  EXPECT_FALSE(NoiseUtils::matrix_equal(id2, {1.0, 0.0, 0.0}));
}

TEST(NoiseUtilsMatrices, ProductMatchesEigen) {
  for (Eigen::Index d : {2, 4, 8}) {
    // The operands get different seeds because a matrix commutes with itself and would hide a
    // swapped order.
    const KarusMatrix a = random_matrix(d, 1 + static_cast<uint64_t>(d));
    const KarusMatrix b = random_matrix(d, 7 + static_cast<uint64_t>(d));
    using NoiseUtils::operator*;
    EXPECT_TRUE(channel::near(channel::to_eigen(a * b), channel::to_eigen(a) * channel::to_eigen(b)));
  }
}

TEST(NoiseUtilsMatrices, ProductRefusesMismatchedOperands) {
  using NoiseUtils::operator*;
  const KarusMatrix four(16, 1.0);
  // Three entries form no square matrix. Multiplied by itself below, it has equal operand sizes,
  // so comparing sizes alone is not enough.
  const KarusMatrix three(3, 1.0);
  EXPECT_TRUE(throws_with<std::invalid_argument>([&] { (void)(id2 * four); },
                                                 "matrix product needs two square matrices of one size"));
  EXPECT_TRUE(throws_with<std::invalid_argument>([&] { (void)(four * id2); },
                                                 "matrix product needs two square matrices of one size"));
  EXPECT_TRUE(throws_with<std::invalid_argument>([&] { (void)(three * three); },
                                                 "matrix product needs two square matrices of one size"));
}

TEST(NoiseUtilsMatrices, TensorMatchesKron) {
  const KarusMatrix abcd = {1.0, 2.0, 3.0, 4.0};
  // The first operand sets the blocks and the second fills them: the 2 of abcd lands at row 0,
  // column 2 and at row 1, column 3.
  const KarusMatrix expected = {1.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0, 2.0, 3.0, 0.0, 4.0, 0.0, 0.0, 3.0, 0.0, 4.0};
  EXPECT_EQ(NoiseUtils::tensor(abcd, id2), expected);
  for (auto [da, db] : {std::pair<Eigen::Index, Eigen::Index>{2, 2}, {2, 4}, {4, 2}}) {
    const KarusMatrix a = random_matrix(da, 11);
    const KarusMatrix b = random_matrix(db, 12);
    EXPECT_TRUE(channel::near(channel::to_eigen(NoiseUtils::tensor(a, b)),
                              reference::kron(channel::to_eigen(a), channel::to_eigen(b))));
  }
  EXPECT_TRUE(throws_with<std::invalid_argument>([&] { NoiseUtils::tensor(id2, {1.0, 2.0, 3.0}); },
                                                 "tensor product needs square matrices"));
}

// Factors of up to four qubits are made at once; a larger one asks the
// memory account first. Either way the same product.
TEST(NoiseUtilsMatrices, TensorAndProductAgreeWithEigenOnEitherSideOfTheMeasuredSize) {
  // Dimension 16 is four qubits, so the first pair stays within the limit, and each later pair has
  // one factor above it, on either side.
  for (auto [da, db] : {std::pair<Eigen::Index, Eigen::Index>{16, 16}, {16, 32}, {32, 2}, {2, 64}}) {
    const KarusMatrix a = random_matrix(da, 21);
    const KarusMatrix b = random_matrix(db, 22);
    EXPECT_TRUE(channel::near(channel::to_eigen(NoiseUtils::tensor(a, b)),
                              reference::kron(channel::to_eigen(a), channel::to_eigen(b))))
        << da << " x " << db;
  }
  // 2^18 elements, the measured size: uniform entries, quicker to make than a unitary.
  std::mt19937_64 engine(25);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  KarusMatrix a(512 * 512), b(512 * 512);
  for (KarusMatrix* m : {&a, &b})
    for (cd& v : *m) v = cd(uniform(engine), uniform(engine));
  using NoiseUtils::operator*;
  // The tolerance is given explicitly because each entry sums 512 products and gathers their
  // rounding errors.
  EXPECT_TRUE(channel::near(channel::to_eigen(a * b), channel::to_eigen(a) * channel::to_eigen(b), 1e-11));
}

TEST(NoiseUtilsMaps, TensorMap) {
  const PauliMap a = {{"X", 0.1}, {"I", 0.9}};
  const PauliMap result = NoiseUtils::tensor_map(a, a);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_DOUBLE_EQ(result.at("XX"), 0.01);
  EXPECT_DOUBLE_EQ(result.at("XI"), 0.09);
  EXPECT_DOUBLE_EQ(result.at("IX"), 0.09);
  EXPECT_DOUBLE_EQ(result.at("II"), 0.81);
  // The map above is combined with itself, so XI and IX weigh the same and cannot reveal the key
  // order. Distinct letters do: the first operand's letter comes first.
  const PauliMap mixed = NoiseUtils::tensor_map({{"Y", 1.0}}, {{"Z", 0.5}, {"I", 0.5}});
  EXPECT_DOUBLE_EQ(mixed.at("YZ"), 0.5);
  EXPECT_DOUBLE_EQ(mixed.at("YI"), 0.5);
}

TEST(NoiseUtilsKarus, QubitNum) {
  EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({id2, px}), 1u);
  // Four entries make a 2x2 operator on one qubit, and sixteen make a 4x4 operator on two.
  EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({NoiseUtils::tensor(id2, px)}), 2u);
  EXPECT_TRUE(throws_with([] { NoiseUtils::get_karus_error_qubit_num({}); }, "karus matrices is empty"));
  EXPECT_TRUE(throws_with([] { NoiseUtils::get_karus_error_qubit_num({id2, NoiseUtils::tensor(id2, id2)}); },
                          "matrices param error"));
  // Sizes no noise node can carry are refused rather than counted as one qubit.
  for (size_t entries : {0u, 3u, 9u, 64u})
    EXPECT_TRUE(throws_with([&] { NoiseUtils::get_karus_error_qubit_num({KarusMatrix(entries, 1.0)}); },
                            "karus matrices size error"))
        << entries;
}

TEST(NoiseUtilsKarus, OptimizeEdgeCases) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    KarusMatrices input;
    KarusMatrices expected;
  };
  // Multiples merge by adding squared factors: 1 and 2 give sqrt(1 + 4) = sqrt(5), and two factors
  // of sqrt(0.5) give 1. A factor of -1 is not merged, entries of 1e-9 count as zero, and a merged
  // operator keeps the place of its first member.
  const std::vector<Case> cases = {
      {"merge equal", {scaled(px, h), scaled(px, h)}, {px}},
      {"merge multiples", {id2, scaled(id2, 2.0)}, {scaled(id2, std::sqrt(5.0))}},
      {"opposite signs stay", {id2, scaled(id2, -1.0)}, {id2, scaled(id2, -1.0)}},
      {"zero dropped", {id2, KarusMatrix(4, 0.0)}, {id2}},
      {"all zero", {KarusMatrix(4, 0.0), KarusMatrix(4, cd(1e-9, -1e-9))}, {}},
      {"empty", {}, {}},
      {"order of first appearance", {px, id2, scaled(px, 1.0)}, {scaled(px, std::sqrt(2.0)), id2}},
  };
  for (const auto& c : cases) {
    KarusMatrices list = c.input;
    // The result is true for every case, including those that leave the list empty.
    EXPECT_TRUE(NoiseUtils::optimize_karus_matrices(list));
    ASSERT_EQ(list.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_TRUE(channel::near(channel::to_eigen(list[i]), channel::to_eigen(c.expected[i]))) << c.name;
  }
}

TEST(NoiseUtilsKarus, OptimizeKeepsTheChannel) {
  // Random operators with repeated, rescaled and zero members.
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    const KarusMatrix a = random_matrix(4, seed);
    const KarusMatrix b = random_matrix(4, seed + 50);
    // The factors of a merge to sqrt(1 + 9) and those of b to sqrt(0.25 + 1). With the zero matrix
    // dropped, two operators remain.
    KarusMatrices list = {a, scaled(b, 0.5), KarusMatrix(16, 0.0), scaled(a, 3.0), b};
    // Taken first, because the list is rewritten in place.
    const Matrix before = channel::superop(list);
    NoiseUtils::optimize_karus_matrices(list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(channel::near(channel::superop(list), before, 1e-10));
  }
}

TEST(NoiseUtilsKarus, ComposeIsTheChannelProduct) {
  const KarusMatrices a = {scaled(id2, std::sqrt(0.7)), scaled(px, std::sqrt(0.3))};
  const KarusMatrices b = {{1.0, 0.0, 0.0, std::sqrt(0.6)}, {0.0, std::sqrt(0.4), 0.0, 0.0}};
  const auto composed = NoiseUtils::get_compose_karus_matrices(a, b);
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const Matrix rho = channel::random_density(2, seed);
    // The second argument acts first. A bit flip and damping do not commute, so the reverse order
    // would give another channel.
    EXPECT_TRUE(channel::near(channel::apply_kraus(composed, rho), channel::apply_kraus(a, channel::apply_kraus(b, rho))));
  }
  // An empty list stands for no operation: the other list comes back entry for entry.
  EXPECT_EQ(NoiseUtils::get_compose_karus_matrices({}, b), b);
  EXPECT_EQ(NoiseUtils::get_compose_karus_matrices(a, {}), a);
  // Its square is zero, and zero products are dropped, so composing it with itself leaves nothing.
  const KarusMatrix raise = {0.0, 1.0, 0.0, 0.0};
  EXPECT_TRUE(NoiseUtils::get_compose_karus_matrices({raise}, {raise}).empty());
  EXPECT_THROW(NoiseUtils::get_compose_karus_matrices(a, {KarusMatrix(16, 1.0)}), std::invalid_argument);
}

TEST(NoiseUtilsKarus, TensorMatricesIsTheChannelKron) {
  const KarusMatrices a = {scaled(id2, std::sqrt(0.7)), scaled(px, std::sqrt(0.3))};
  const KarusMatrices b = {{1.0, 0.0, 0.0, std::sqrt(0.6)}, {0.0, std::sqrt(0.4), 0.0, 0.0}};
  const auto product = NoiseUtils::get_tensor_matrices(a, b);
  std::vector<Matrix> expected;
  for (const auto& ka : channel::to_eigen(a))
    for (const auto& kb : channel::to_eigen(b)) expected.push_back(reference::kron(ka, kb));
  EXPECT_TRUE(channel::near(channel::superop(product), channel::superop(expected)));
  // Both inputs preserve the trace, so their product must as well.
  EXPECT_TRUE(channel::near(channel::completeness(product), Matrix::Identity(4, 4)));
  EXPECT_TRUE(throws_with([&] { NoiseUtils::get_tensor_matrices(a, {KarusMatrix(16, 1.0)}); },
                          "karus matrices size error"));
  EXPECT_TRUE(throws_with([&] { NoiseUtils::get_tensor_matrices({KarusMatrix(3, 1.0)}, b); },
                          "karus matrices size error"));
}

TEST(NoiseUtilsMisc, RotationGatesAndUniqueVector) {
  // The range starts below zero so that negative values are also seen to be rejected.
  for (int v = -2; v <= 56; ++v) {
    const auto type = static_cast<GateType>(v);
    EXPECT_EQ(NoiseUtils::is_rotation_gate(type), v == 14 || v == 15 || v == 16 || v == 27) << v;
  }
  // The result is sorted as well as free of duplicates, so callers cannot rely on the original
  // order.
  std::vector<size_t> values = {3, 1, 3, 2};
  NoiseUtils::unique_vector(values);
  EXPECT_EQ(values, (std::vector<size_t>{1, 2, 3}));
  std::vector<size_t> empty;
  NoiseUtils::unique_vector(empty);
  EXPECT_TRUE(empty.empty());
}
