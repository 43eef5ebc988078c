/*
 * Checks the Kraus, Choi, SuperOp, Chi and PTM forms of a channel against dense reference
 * formulas, and the Pauli-basis and index-shuffling helpers against hand-written loops. Random
 * channels come from a shared table of shapes with a seed that each test advances, so every run
 * sees the same inputs. Conversions are compared within a tolerance, while the digit-product and
 * Kronecker-sum tests demand exact equality and therefore copy the order of the floating-point
 * additions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <omp.h>

#include "ChannelReference.h"
#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/Reshape.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/SuperOp.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::RozudavInformation;
using channel_ref::cd;
using Dense = Eigen::MatrixXcd;
using Qubits = std::vector<size_t>;

namespace {

constexpr double kTolerance = 1e-10;

struct Config {
  Eigen::Index d_in, d_out;
  size_t operators;
  bool two_lists;
};

channel_ref::Channel make_channel(const Config& config, uint64_t seed) {
  channel_ref::Channel c = channel_ref::random_channel(config.d_in, config.d_out, config.operators, seed);
  // The offset of 7 makes the right list independent of the left one. Callers advance the seed by
  // 10, so no two lists within a test share a seed. With different lists the map is rho -> sum_k
  // A_k rho B_k^dagger, which in general does not keep a density matrix Hermitian or of trace one.
  if (config.two_lists) c.right = channel_ref::random_channel(config.d_in, config.d_out, config.operators, seed + 7).left;
  return c;
}

Kraus kraus_of(const channel_ref::Channel& c) { return c.right.empty() ? Kraus(c.left) : Kraus(c.left, c.right); }

// Smallest n with 2^n >= dim: 1 gives 0, 2 gives 1, 8 gives 3. Other sizes would round up, so the
// result is a true qubit count only for powers of two, which all sizes in kConfigs are.
size_t qubits_of(Eigen::Index dim) {
  size_t n = 0;
  while ((Eigen::Index(1) << n) < dim) ++n;
  return n;
}

DensityMatrix density_state(const Dense& rho) { return DensityMatrix(rho); }

// The action of a Kraus object on rho, read through its own lists.
Dense action(const Kraus& k, const Dense& rho) {
  channel_ref::Channel c;
  for (const auto& op : k.left()) c.left.push_back(op.dense());
  // The right list is copied only when it pairs up with the left one. Otherwise c.right stays
  // empty and partners() falls back to the left operators.
  if (k.right().size() == k.left().size())
    for (const auto& op : k.right()) c.right.push_back(op.dense());
  c.d_in = Eigen::Index(k.get_input_dim());
  c.d_out = Eigen::Index(k.get_output_dim());
  return channel_ref::apply_channel(c, rho);
}

// The shapes cover equal, growing and shrinking dimensions, an output of dimension one, and
// separate right lists. Each row keeps d_out * operators >= d_in, which random_channel needs for
// its blocks to add up to an isometry: 4 -> 2 with 3 operators has 6 >= 4.
const std::vector<Config> kConfigs = {
    {2, 2, 1, false}, {2, 2, 3, false}, {4, 4, 2, false}, {8, 8, 4, false}, {2, 4, 2, false},
    {4, 2, 3, false}, {2, 2, 2, true},  {4, 4, 3, true},  {2, 1, 2, false},
};

}  // namespace

TEST(QIChannel, RepresentationsMatchTheirDefinitions) {
  uint64_t seed = 1;
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(testing::Message() << config.d_in << "->" << config.d_out << " x" << config.operators
                                    << (config.two_lists ? " two lists" : ""));
    const channel_ref::Channel ref = make_channel(config, seed += 10);
    const Kraus kraus = kraus_of(ref);
    EXPECT_EQ(kraus.get_input_dim(), size_t(config.d_in));
    EXPECT_EQ(kraus.get_output_dim(), size_t(config.d_out));
    EXPECT_LT((Choi(kraus).dense() - channel_ref::choi(ref)).norm(), kTolerance);
    EXPECT_LT((SuperOp(kraus).dense() - channel_ref::superop(ref)).norm(), kTolerance);
    // The reference ptm and chi take a single qubit count for input and output, so these forms are
    // compared only when both dimensions agree.
    if (config.d_in != config.d_out) continue;
    const size_t n = qubits_of(config.d_in);
    EXPECT_LT((PTM(kraus).dense() - channel_ref::ptm(ref, n)).norm(), kTolerance);
    EXPECT_LT((Chi(kraus).dense() - channel_ref::chi(ref, n)).norm(), kTolerance);
  }
}

TEST(QIChannel, EveryConversionKeepsTheChannel) {
  uint64_t seed = 100;
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(testing::Message() << config.d_in << "->" << config.d_out << " x" << config.operators);
    const channel_ref::Channel ref = make_channel(config, seed += 10);
    const Kraus kraus = kraus_of(ref);
    const bool pauli = config.d_in == config.d_out;
    std::vector<std::unique_ptr<RozudavChannel>> sources;
    sources.push_back(std::make_unique<Kraus>(kraus));
    sources.push_back(std::make_unique<Choi>(kraus));
    sources.push_back(std::make_unique<SuperOp>(kraus));
    // Chi and PTM sources exist only for equal dimensions; the same flag guards the conversions to
    // them below.
    if (pauli) {
      sources.push_back(std::make_unique<Chi>(kraus));
      sources.push_back(std::make_unique<PTM>(kraus));
    }
    const Dense rho = channel_ref::random_density(config.d_in, seed);
    // Computed from the reference lists rather than from the Kraus object, so an error in building
    // that object shows up as well.
    const Dense expected = channel_ref::apply_channel(ref, rho);
    for (const auto& source : sources) {
      SCOPED_TRACE(source->representation());
      // These matrices are determined by the map alone, whichever operators describe it, so they
      // can be compared element by element after any conversion, including one from a form to
      // itself.
      EXPECT_LT((Choi(*source).dense() - channel_ref::choi(ref)).norm(), 1e-9);
      EXPECT_LT((SuperOp(*source).dense() - channel_ref::superop(ref)).norm(), 1e-9);
      if (pauli) {
        EXPECT_TRUE(Chi(*source).is_equal_with(Chi(kraus)));
        EXPECT_TRUE(PTM(*source).is_equal_with(PTM(kraus)));
      }
      // Kraus lists are unique only up to mixing: compare the action.
      const Kraus back(*source);
      EXPECT_LT((action(back, rho) - expected).norm(), 1e-9);
      // Every representation evolves density matrices and state vectors alike.
      EXPECT_LT((source->evolve(density_state(rho)).dense() - expected).norm(), 1e-9);
      // A pure state must evolve like its projector psi psi^dagger. The result is a density matrix
      // even for a state vector input, and its size is the output dimension, which may differ from
      // that of psi.
      const Eigen::VectorXcd psi = reference::random_state(qubits_of(config.d_in), seed + 3);
      const StateVector state{Eigen::VectorXcd(psi)};
      const DensityMatrix evolved = source->evolve(state);
      EXPECT_LT((evolved.dense() - channel_ref::apply_channel(ref, psi * psi.adjoint())).norm(), 1e-9);
      EXPECT_EQ(evolved.dim(), size_t(config.d_out));
    }
  }
}

TEST(QIChannel, KnownChannels) {
  Dense x = reference::pauli('X'), identity = Dense::Identity(2, 2);
  const Kraus flip(x), keep(identity);
  Dense ptm_x = Dense::Zero(4, 4);
  ptm_x.diagonal() << 1, 1, -1, -1;
  EXPECT_LT((PTM(flip).dense() - ptm_x).norm(), 1e-14);
  EXPECT_LT((PTM(keep).dense() - Dense::Identity(4, 4)).norm(), 1e-14);
  const Dense chi_identity = Chi(keep).dense();
  EXPECT_NEAR(chi_identity(0, 0).real(), 2.0, 1e-14);
  // The norm equals the element (0, 0) checked just before, so all other elements must vanish.
  EXPECT_NEAR(chi_identity.norm(), 2.0, 1e-14);
  EXPECT_NEAR(Chi(flip).dense()(1, 1).real(), 2.0, 1e-14);
  EXPECT_LT((SuperOp(keep).dense() - Dense::Identity(4, 4)).norm(), 1e-14);
  // This is |1><1|, the image of |0><0| under X. The default-constructed states below are expected
  // to evolve to it exactly, with no rounding.
  const Dense one = (Dense(2, 2) << 0, 0, 0, 1).finished();
  for (const RozudavChannel* channel : std::initializer_list<const RozudavChannel*>{&flip}) {
    EXPECT_EQ(channel->evolve(StateVector()).dense(), one);
    EXPECT_EQ(channel->evolve(DensityMatrix()).dense(), one);
  }
  EXPECT_EQ(Choi(flip).evolve(DensityMatrix()).dense(), one);
  EXPECT_EQ(PTM(flip).evolve(DensityMatrix()).dense(), one);
  EXPECT_EQ(Chi(flip).evolve(DensityMatrix()).dense(), one);

  // Dimensions set by the right list alone: nothing acts, all zeros.
  Kraus right_only;
  right_only.push_back(Matrix<cd>(x), Kraus::RIGHT);
  EXPECT_EQ(right_only.get_input_dim(), 2u);
  EXPECT_EQ(PTM(right_only).dense(), Dense::Zero(4, 4));
  EXPECT_EQ(Chi(right_only).dense(), Dense::Zero(4, 4));

  // Left list {X}, right list {Z}: rho -> X rho Z in every representation.
  const Kraus mixed(std::vector<Eigen::MatrixXcd>{x}, std::vector<Eigen::MatrixXcd>{reference::pauli('Z')});
  EXPECT_LT(std::abs(PTM(mixed).dense()(2, 0) - PTM(Choi(mixed)).dense()(2, 0)), 1e-14);
  // Element (2, 0) is Tr(Y X I Z) / 2. Since XZ = -iY and Y Y = I, the trace is -2i and the
  // element -i. A missing conjugation of the right operator would not show here, as Z is real, but
  // a swapped sign or order of the two lists would.
  EXPECT_NEAR(PTM(mixed).dense()(2, 0).imag(), -1.0, 1e-14);
}

TEST(QIChannel, PauliTransforms) {
  for (size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const Eigen::Index side = Eigen::Index(1) << (2 * n);
    // B_n written out from its definition: row k the row-major flattening of P_k.
    Dense basis(side, side);
    for (Eigen::Index k = 0; k < side; ++k) {
      const Dense p = channel_ref::pauli_product(n, size_t(k));
      for (Eigen::Index r = 0; r < p.rows(); ++r)
        for (Eigen::Index c = 0; c < p.cols(); ++c) basis(k, r * p.cols() + c) = p(r, c);
    }
    // Tr(P_k P_l) is 2^n for k = l and zero otherwise, so the rows of B_n are orthogonal but not
    // normalised. This is why a factor 2^-n in each direction makes from_pauli undo to_pauli.
    EXPECT_LT((basis * basis.adjoint() - double(1 << n) * Dense::Identity(side, side)).norm(), 1e-12);
    const Dense m = Dense::Random(side, side);
    const Dense expected = basis * m * basis.adjoint() / double(1 << n);
    const auto forward = to_pauli(n, Matrix<cd>(m));
    EXPECT_LT((forward.dense() - expected).norm(), 1e-10);
    EXPECT_EQ(forward.kind(), UNCLASSIFIED);
    EXPECT_LT((from_pauli(n, forward).dense() - m).norm(), 1e-10);
    EXPECT_LT((from_pauli(n, Matrix<cd>(m)).dense() - basis.adjoint() * m * basis / double(1 << n)).norm(), 1e-10);
  }
  Dense corners = Dense::Zero(4, 4);
  // The four ones form vec(I) vec(I)^dagger, the Choi matrix of the identity channel. B_1 maps
  // vec(I) to (2, 0, 0, 0), so the result is 2 * 2 / 2 = 2 at (0, 0), as in the chi matrix of
  // KnownChannels.
  corners(0, 0) = corners(0, 3) = corners(3, 0) = corners(3, 3) = 1;
  Dense two = Dense::Zero(4, 4);
  two(0, 0) = 2;
  EXPECT_LT((to_pauli(1, Matrix<cd>(corners)).dense() - two).norm(), 1e-15);
  // Two qubits call for a matrix of side 4^2 = 16, so a side of 4 must be refused in both
  // directions.
  reference::expect_error<std::runtime_error>(
      [] { to_pauli(2, Matrix<cd>(Dense::Identity(4, 4))); },
      "\nError: \t<Code Pos> : RozudavChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n");
  EXPECT_EQ(reference::error_text([] { from_pauli(2, Matrix<cd>(Dense::Identity(4, 4))); }).rfind("Error.\n", 0), 0u);
}

namespace {

// The Pauli-basis change as a plain 4 x 4 complex product on each base-4
// digit of the row index: what to_pauli and from_pauli computed before
// their additions, whose results must be the same to the last bit.
Dense digit_products(Dense m, const Eigen::Matrix4cd& t, size_t n) {
  // Each pass handles one digit, with strides 1, 4, 16 and so on. For n = 2 the first pass
  // combines rows 0 to 3, the second rows 0, 4, 8 and 12. high steps over whole groups and r over
  // the rows whose current digit is zero.
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index j = 0, stride = 1; j < Eigen::Index(n); ++j, stride *= 4)
      for (Eigen::Index high = 0; high < m.rows(); high += 4 * stride)
        for (Eigen::Index r = high; r < high + stride; ++r) {
          // The four old values are copied first because the loop below overwrites the same rows.
          // The order of its four terms fixes the rounding, so regrouping them could break the
          // exact comparison.
          const cd a[4] = {m(r, c), m(r + stride, c), m(r + 2 * stride, c), m(r + 3 * stride, c)};
          for (Eigen::Index k = 0; k < 4; ++k)
            m(r + k * stride, c) = t(k, 0) * a[0] + t(k, 1) * a[1] + t(k, 2) * a[2] + t(k, 3) * a[3];
        }
  return m;
}

Dense both_sides(const Dense& m, const Eigen::Matrix4cd& t, size_t n) {
  // With T the digit product over all rows, (T (T m)^dagger)^dagger = T m T^dagger, so a routine
  // that works on rows alone serves both sides.
  return digit_products(digit_products(m, t, n).adjoint(), t, n).adjoint();
}

// Row r*2^n + c of B_n read as interleaved base-4 digits (2 r_j + c_j).
Eigen::Index interleaved(Eigen::Index p, size_t n) {
  // The bits of row and column are paired from the lowest upwards. For n = 2, p = 3 the row is 0
  // and the column 3, so both digits are 1 and q = 1 + 4 = 5.
  const Eigen::Index side = Eigen::Index(1) << n, row = p / side, col = p % side;
  Eigen::Index q = 0;
  for (size_t j = 0; j < n; ++j) q |= ((((row >> j) & 1) << 1) | ((col >> j) & 1)) << (2 * j);
  return q;
}

}  // namespace

TEST(QIChannel, PauliTransformsEqualThePlainDigitProducts) {
  Eigen::Matrix4cd basis;
  const cd i(0, 1);
  // The rows are I, X, Y and Z flattened row by row, the one-qubit case of B_n.
  basis << 1, 0, 0, 1, 0, 1, 1, 0, 0, -i, i, 0, 1, 0, 0, -1;
  // Dense::Random draws from std::rand, so the fixed seed repeats the same matrices.
  std::srand(41);
  for (size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const Eigen::Index side = Eigen::Index(1) << (2 * n);
    const Dense m = Dense::Random(side, side);
    Dense permuted(side, side), expected_back(side, side);
    for (Eigen::Index c = 0; c < side; ++c)
      for (Eigen::Index r = 0; r < side; ++r) permuted(interleaved(r, n), interleaved(c, n)) = m(r, c);
    // The factor 2^-n is a power of two, so scaling these values adds no rounding of its own.
    const Dense expected = both_sides(permuted, basis, n) * cd(1.0 / double(1 << n), 0);
    // The inverse runs the steps backwards: the adjoint basis change comes first, and the loop
    // below then gathers through the same index map that scattered the elements above.
    const Dense rotated = both_sides(m, basis.adjoint(), n);
    for (Eigen::Index c = 0; c < side; ++c)
      for (Eigen::Index r = 0; r < side; ++r)
        expected_back(r, c) = rotated(interleaved(r, n), interleaved(c, n)) * (1.0 / double(1 << n));
    EXPECT_TRUE(to_pauli(n, Matrix<cd>(m)).dense() == expected);
    EXPECT_TRUE(from_pauli(n, Matrix<cd>(m)).dense() == expected_back);
  }
}

// SuperOp(Kraus) is sum_k conj(B_k) (x) A_k summed in the operators' order,
// block by block as the plain loop adds them: the same to the last bit, at
// each team size.
TEST(QIChannel, SuperOpOfKrausEqualsThePlainKroneckerSum) {
  // The operators must be added in list order, since floating-point sums depend on it. Block (r,
  // c) of the expected matrix holds sum_k conj(B_k(r, c)) A_k, with o rows and in columns, so its
  // corner lies at (r * o, c * in).
  uint64_t seed = 300;
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(testing::Message() << config.d_in << "->" << config.d_out << " x" << config.operators);
    const channel_ref::Channel ref = make_channel(config, seed += 10);
    const Eigen::Index o = config.d_out, in = config.d_in;
    Dense expected = Dense::Zero(o * o, in * in);
    for (size_t k = 0; k < ref.left.size(); ++k)
      for (Eigen::Index c = 0; c < in; ++c)
        for (Eigen::Index r = 0; r < o; ++r)
          expected.block(r * o, c * in, o, in) += std::conj(ref.partners()[k](r, c)) * ref.left[k];
    // The thread setting outlasts the loop, so the old value is put back for the tests that run
    // afterwards.
    const int before = omp_get_max_threads();
    for (const int threads : {1, 3}) {
      omp_set_num_threads(threads);
      EXPECT_TRUE(SuperOp(kraus_of(ref)).dense() == expected);
    }
    omp_set_num_threads(before);
  }
}

TEST(QIChannel, ReshapeAndReshuffle) {
  const Reshape four({4}, {2, 2});
  // Index (1, 0) in a 2 x 2 shape is flat position 1 * 2 + 0 = 2 by rows and 1 + 0 * 2 = 1 by
  // columns.
  EXPECT_EQ(four.get_src_idxs({1, 0}, Reshape::ROW_MAJOR), std::vector<size_t>{2});
  EXPECT_EQ(four.get_src_idxs({1, 0}, Reshape::COLUMN_MAJOR), std::vector<size_t>{1});
  // Index (2, 1) of the 3 x 2 shape is flat position 5, the last element, which is (1, 2) in the 2
  // x 3 shape.
  EXPECT_EQ(Reshape({2, 3}, {3, 2}).get_src_idxs({2, 1}), (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(Reshape({}, {}).get_src_idxs({}).empty());
  const std::string totals =
      "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters are "
      "incorrect. > src_total must equal dst_total}";
  EXPECT_EQ(reference::error_text([] { Reshape({6}, {4}); }), totals);
  EXPECT_EQ(reference::error_text([] { Reshuffle(2, 2, 1, 1, 1, 1); }), totals);
  EXPECT_EQ(reference::error_text([&] { four.get_src_idxs({1, 0, 0}); }),
            "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape >get_src_idxs }, {Problem: The input "
            "parameters are incorrect. > dst_idxs.size() must equal m_dst_sizes.size()}");
  EXPECT_EQ(reference::error_text([&] { four.get_src_idxs({2, 0}); }).rfind("Warrning: {Position:RozudavInformation", 0), 0u);

  Dense m(4, 4);
  // Each value encodes its own position: with r = 2 b0 + b1 and c = 2 b2 + b3 it is 8 b0 + 4 b1 +
  // 2 b2 + b3, so the loop below can tell where every element went. The shuffle swaps b0 with b3:
  // the value 8 moves from (2, 0) to (0, 1).
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = 4 * r + c;
  const Reshuffle shuffle(4, 4, 2, 2, 2, 2);
  const Dense once = shuffle(Matrix<cd>(m)).dense();
  for (int b0 = 0; b0 < 2; ++b0)
    for (int b1 = 0; b1 < 2; ++b1)
      for (int b2 = 0; b2 < 2; ++b2)
        for (int b3 = 0; b3 < 2; ++b3) EXPECT_EQ(once(b3 * 2 + b1, b2 * 2 + b0), cd(8 * b0 + 4 * b1 + 2 * b2 + b3));
  EXPECT_EQ(shuffle(Matrix<cd>(once)).dense(), m);  // an involution
  const Dense random = Dense::Random(16, 16);
  const Reshuffle big(16, 16, 4, 4, 4, 4);
  // Elements are only moved, never recomputed, so applying the swap twice gives back the random
  // matrix exactly.
  EXPECT_EQ(big.apply(big.apply(random)), random);
  // Unequal sizes are accepted while the totals agree: 2 * 3 = 1 * 2 * 3 * 1.
  EXPECT_EQ(Reshuffle(2, 3, 1, 2, 3, 1)(Matrix<cd>(Dense::Ones(2, 3))).row_total(), 2u);
}
