/*
 * Exercises MPS_Tensor directly, with no circuit around it: gates on its matrices, scaling by
 * Schmidt values, contraction of two sites and the split back into them. A one-site tensor holds
 * two matrices, one per digit; a two-site tensor holds four, ordered 2a + b with a the left digit.
 * Hand-made tensors of 1 x 1 matrices give results that can be worked out on paper, and seeded
 * random ones cover general shapes. Some checks compare exactly and others within a tolerance,
 * depending on whether the operation may round. The tests share no state, so their order does not
 * matter.
 */
#include <cstring>
#include <functional>
#include <tuple>

#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

MPSMatrix m1(cd x) { return MPSMatrix::Constant(1, 1, x); }

// A two-site tensor of outer bonds 1, so its arguments are the amplitudes of 00, 01, 10 and 11 in
// that order.
MPS_Tensor four(cd a, cd b, cd c, cd d) {
  MPS_Tensor t;
  t.m_data = {m1(a), m1(b), m1(c), m1(d)};
  return t;
}

// Exact equality with no tolerance. The counts are compared first so that the loop cannot index
// past the shorter tensor. Zeros of opposite sign count as equal here, which is why the last test
// uses same_bits instead.
bool same(const MPS_Tensor& a, const MPS_Tensor& b) {
  if (a.m_data.size() != b.m_data.size()) return false;
  for (size_t i = 0; i < a.m_data.size(); ++i)
    if (a.m_data[i] != b.m_data[i]) return false;
  return true;
}

// The engine is local, so a matrix depends on its shape and seed alone and not on which cases ran
// before.
MPSMatrix random_matrix(Eigen::Index rows, Eigen::Index cols, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  MPSMatrix m(rows, cols);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = cd(normal(engine), normal(engine));
  return m;
}

struct Case {
  const char* name;
  // The closures capture the test's locals by reference, so they must run before the test body
  // returns.
  std::function<void()> check;
};

TEST(MpsTensor, EdgeCases) {
  const MPSMatrix a = random_matrix(2, 3, 1), b = random_matrix(2, 3, 2);
  const cd i(0, 1);
  const std::vector<Case> cases = {
      {"X twice restores", [&] {
         MPS_Tensor t(a, b);
         t.apply_pauli(X);
         EXPECT_TRUE(same(t, MPS_Tensor(b, a)));
         t.apply_pauli(X);
         EXPECT_TRUE(same(t, MPS_Tensor(a, b)));
       }},
      {"Y gives [-iB, iA]", [&] {
         MPS_Tensor t(a, b);
         t.apply_pauli(Y);
         EXPECT_TRUE(t.m_data[0].isApprox(-i * b) && t.m_data[1].isApprox(i * a));
       }},
      {"Z gives [A, -B]", [&] {
         MPS_Tensor t(a, b);
         t.apply_pauli(Z);
         EXPECT_TRUE(same(t, MPS_Tensor(a, -b)));
       }},
      {"H is refused, tensor unchanged", [&] {
         MPS_Tensor t(a, b);
         reference::expect_error<std::invalid_argument>([&] { t.apply_pauli(H); },
                                                        "illegal gate for contract_with_self");
         EXPECT_TRUE(same(t, MPS_Tensor(a, b)));
       }},
      {"2x2 matrix mixes the pair", [&] {
         MPS_Tensor t(a, b);
         MPSMatrix g(2, 2);
         // The initializer fills row by row, so g(0, 1) is 3 and g(1, 0) is -i. As these differ,
         // applying the transpose by mistake would fail.
         g << cd(1, 2), cd(3, 0), cd(0, -1), cd(0.5, 0.5);
         t.apply_matrix(g, false);
         EXPECT_TRUE(t.m_data[0].isApprox(g(0, 0) * a + g(0, 1) * b));
         EXPECT_TRUE(t.m_data[1].isApprox(g(1, 0) * a + g(1, 1) * b));
       }},
      {"near-identity leaves the tensor bit for bit", [&] {
         MPS_Tensor t(a, b);
         t.apply_matrix(MPSMatrix::Identity(2, 2), false);
         EXPECT_TRUE(same(t, MPS_Tensor(a, b)));
         // Every entry is 1e-13 off the identity. Really multiplying would mix the two matrices at
         // that size, so exact equality afterwards shows that the gate was skipped.
         MPSMatrix g = MPSMatrix::Constant(2, 2, 1e-13);
         g(0, 0) = g(1, 1) = 1.0 + 1e-13;
         t.apply_matrix(g, true);
         EXPECT_TRUE(same(t, MPS_Tensor(a, b)));
       }},
      {"exchange flag flips the other digit", [&] {
         // Rows are numbered 2 * high + low, so this swaps 10 and 11. Without the exchange the
         // last two entries trade places, (1, 2, 3, 4) to (1, 2, 4, 3). With it the digits swap
         // roles, so 01 and 11 trade and the result is (1, 4, 3, 2).
         MPSMatrix flip_low_if_high = MPSMatrix::Identity(4, 4);
         flip_low_if_high(2, 2) = flip_low_if_high(3, 3) = 0;
         flip_low_if_high(2, 3) = flip_low_if_high(3, 2) = 1;
         MPS_Tensor t = four(1, 2, 3, 4);
         t.apply_matrix(flip_low_if_high, false);
         EXPECT_TRUE(same(t, four(1, 2, 4, 3)));
         MPS_Tensor u = four(1, 2, 3, 4);
         u.apply_matrix(flip_low_if_high, true);
         EXPECT_TRUE(same(u, four(1, 4, 3, 2)));
       }},
      {"scaling by a Schmidt vector", [&] {
         MPSMatrix row(1, 2);
         row << cd(3, 1), cd(-2, 4);
         MPS_Tensor t(row, row);
         // One value of 1 against two columns: the lengths do not match, yet the tensor must come
         // back unchanged.
         t.handle_gamma_by_lambda(SchmidtVector::Constant(1, 1.0), true, true);
         EXPECT_TRUE(same(t, MPS_Tensor(row, row)));
         SchmidtVector lambda(2);
         lambda << 2.0, 0.5;
         MPS_Tensor m = t, d = t;
         m.handle_gamma_by_lambda(lambda, true, true);
         d.handle_gamma_by_lambda(lambda, true, false);
         // The last flag chooses multiplying (true) or dividing (false), column by column. Column
         // 0 holds 3 + i, giving 6 + 2i or 1.5 + 0.5i. The factors are powers of two, so nothing
         // rounds and exact comparison holds.
         EXPECT_EQ(m.m_data[1](0, 0), 2.0 * row(0, 0));
         EXPECT_EQ(m.m_data[1](0, 1), 0.5 * row(0, 1));
         EXPECT_EQ(d.m_data[0](0, 0), row(0, 0) / 2.0);
         EXPECT_EQ(d.m_data[0](0, 1), row(0, 1) * 2.0);
       }},
      {"contract of 1x1 tensors", [&] {
         // The products are 2 * 5, 2 * 7, 3 * 5 and 3 * 7; the unequal 14 and 15 pin the left
         // digit as the high one.
         const MPS_Tensor t = MPS_Tensor::contract(MPS_Tensor(m1(2), m1(3)), SchmidtVector::Constant(1, 1.0),
                                                   MPS_Tensor(m1(5), m1(7)));
         EXPECT_TRUE(same(t, four(10, 14, 15, 21)));
       }},
      {"contract_2_dimensions shape errors", [&] {
         // The 9 is a marker: still finding it after both errors shows that neither refused call
         // wrote to the output.
         MPSMatrix out = MPSMatrix::Constant(1, 1, 9);
         reference::expect_error<std::runtime_error>(
             [&] {
               MPS_Tensor::contract_2_dimensions(MPS_Tensor(random_matrix(2, 3, 3), random_matrix(2, 3, 4)),
                                                 MPS_Tensor(random_matrix(2, 2, 5), random_matrix(2, 2, 6)), out);
             },
             "left_columns != right_rows");
         MPS_Tensor four_of(four(1, 2, 3, 4));
         reference::expect_error<std::runtime_error>(
             [&] { MPS_Tensor::contract_2_dimensions(MPS_Tensor(m1(1), m1(2)), four_of, out); },
             "left_size != right_size");
         EXPECT_EQ(out(0, 0), cd(9));
       }},
      {"decompose |00>", [&] {
         MPS_Tensor t = four(1, 0, 0, 0), left, right;
         SchmidtVector lambda;
         MPS_Tensor::decompose(t, left, lambda, right);
         ASSERT_EQ(lambda.size(), 1);
         EXPECT_NEAR(lambda(0), 1.0, 1e-14);
         // A decomposition fixes the phases of paired singular vectors only jointly, so the left
         // entry is checked by modulus and the phase through the product with the right one.
         EXPECT_NEAR(std::abs(left.m_data[0](0, 0)), 1.0, 1e-14);
         EXPECT_NEAR(std::abs(left.m_data[0](0, 0) * right.m_data[0](0, 0) - 1.0), 0.0, 1e-14);
         EXPECT_EQ(left.m_data[1](0, 0), cd(0));
         EXPECT_EQ(right.m_data[1](0, 0), cd(0));
       }},
      {"decompose a Bell pair", [&] {
         MPS_Tensor t = four(M_SQRT1_2, 0, 0, M_SQRT1_2), left, right;
         SchmidtVector lambda;
         MPS_Tensor::decompose(t, left, lambda, right);
         // The block is the identity over sqrt(2). Its two values are equal, so the singular
         // vectors are not unique and only the values are checked.
         ASSERT_EQ(lambda.size(), 2);
         EXPECT_NEAR(lambda(0), M_SQRT1_2, 1e-14);
         EXPECT_NEAR(lambda(1), M_SQRT1_2, 1e-14);
       }},
      {"decompose of zero fails, outputs kept", [&] {
         // The outputs start with distinct nonzero contents, so even a partial write before the
         // throw would show.
         MPS_Tensor t = four(0, 0, 0, 0), left(m1(4), m1(5)), right(m1(6), m1(7));
         SchmidtVector lambda = SchmidtVector::Constant(1, 3.0);
         reference::expect_error<std::runtime_error>(
             [&] { MPS_Tensor::decompose(t, left, lambda, right); },
             "decompose: the 2 x 2 two-site block has no singular value above 1e-09 (the largest is 0): it is too "
             "small to split");
         EXPECT_TRUE(same(left, MPS_Tensor(m1(4), m1(5))));
         EXPECT_TRUE(same(right, MPS_Tensor(m1(6), m1(7))));
         EXPECT_EQ(lambda(0), 3.0);
       }},
      {"cut: 1e-10 dropped, 2e-9 kept", [&] {
         for (double second : {1e-10, 2e-9}) {
           // The block is diag(1, second), whose singular values are 1 and second; the two choices
           // lie on either side of the 1e-9 cut.
           MPS_Tensor t = four(1, 0, 0, second), left, right;
           SchmidtVector lambda;
           MPS_Tensor::decompose(t, left, lambda, right);
           EXPECT_EQ(lambda.size(), second > 1e-9 ? 2 : 1) << second;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// T[2a + b] = left[a] diag(lambda) right[b], with orthonormal columns of U
// and rows of V^dagger, on random tensors of several bond sizes.
TEST(MpsTensor, DecomposeReconstructs) {
  for (auto [dl, dr] : {std::pair{1, 1}, {1, 3}, {4, 2}, {5, 5}}) {
    MPS_Tensor t;
    // The four seeds differ within a tensor. Four equal matrices would at least halve the possible
    // rank of the block and leave fewer Schmidt values to test.
    for (int k = 0; k < 4; ++k) t.m_data.push_back(random_matrix(dl, dr, 10 * dl + dr + k));
    MPS_Tensor left, right;
    SchmidtVector lambda;
    MPS_Tensor::decompose(t, left, lambda, right);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const MPSMatrix rebuilt = left.m_data[a] * lambda.cast<cd>().asDiagonal() * right.m_data[b];
        EXPECT_LT((rebuilt - t.m_data[2 * a + b]).norm(), 1e-12) << dl << "x" << dr;
      }
    // U stacks the left matrices and V^dagger sets the right ones side by side, the layout in
    // which their orthonormality can be tested.
    MPSMatrix u(2 * dl, lambda.size()), vh(lambda.size(), 2 * dr);
    u << left.m_data[0], left.m_data[1];
    vh << right.m_data[0], right.m_data[1];
    EXPECT_LT((u.adjoint() * u - MPSMatrix::Identity(lambda.size(), lambda.size())).norm(), 1e-12);
    EXPECT_LT((vh * vh.adjoint() - MPSMatrix::Identity(lambda.size(), lambda.size())).norm(), 1e-12);
    for (Eigen::Index i = 1; i < lambda.size(); ++i) EXPECT_GE(lambda(i - 1), lambda(i));
  }
}

}  // namespace
}  // namespace mps_test

namespace mps_test {
namespace {

// The gate applied and the Schmidt values divided out, written entry by
// entry, give the bits of the Eigen expressions and of the complex quotient
// they stand for, signed zeros included.
TEST(MpsTensor, EntryLoopsKeepTheExpressionsBits) {
  for (const auto& [rows, cols, seed] : std::vector<std::tuple<Eigen::Index, Eigen::Index, uint64_t>>{
           {1, 1, 3}, {1, 2, 4}, {2, 4, 5}, {4, 4, 6}, {8, 3, 7}}) {
    SCOPED_TRACE(seed);
    MPS_Tensor t(random_matrix(rows, cols, seed), random_matrix(rows, cols, seed + 10));
    // Zero parts of either sign, where a quotient's sign rule shows.
    t.m_data[0](0, 0) = cd(-0.0, 1.5);
    // In (x + iy) / (c + 0i) the real numerator is xc + y * 0. For x = -0.0 a positive y turns it
    // into +0.0, while a negative y keeps -0.0; dividing x by c alone would give -0.0 both times.
    t.m_data[1](0, 0) = cd(-0.0, -2.0);
    // In the 1 x 1 case this is the same entry as (0, 0) and replaces the value set above.
    t.m_data[0](rows - 1, cols - 1) = cd(0.25, -0.0);
    const MPSMatrix g = random_matrix(2, 2, seed + 20);
    MPS_Tensor applied = t;
    applied.apply_matrix(g, false);
    for (Eigen::Index r = 0; r < 2; ++r) {
      // The sum is built in two steps because the comparison is bit for bit, and another grouping
      // of the operations could round differently.
      MPSMatrix expected = g(r, 0) * t.m_data[0];
      expected += g(r, 1) * t.m_data[1];
      EXPECT_TRUE(same_bits(applied.m_data[size_t(r)], expected)) << "row " << r;
    }
    SchmidtVector lambda(cols);
    // Falling values such as 0.407 and 0.165 are not powers of two, so multiplying by a rounded
    // reciprocal could differ from the quotient in the last bit.
    for (Eigen::Index j = 0; j < cols; ++j) lambda(j) = std::exp(-0.9 * double(j + 1));
    MPS_Tensor divided = t;
    divided.handle_gamma_by_lambda(lambda, true, false);
    for (size_t k = 0; k < 2; ++k) {
      MPSMatrix expected = t.m_data[k];
      for (Eigen::Index r = 0; r < rows; ++r)
        for (Eigen::Index c = 0; c < cols; ++c) expected(r, c) = t.m_data[k](r, c) / cd(lambda(c), 0.0);
      EXPECT_TRUE(same_bits(divided.m_data[k], expected)) << "matrix " << k;
    }
  }
}

}  // namespace
}  // namespace mps_test
