/*
 * Checks a list of Kraus operators through building, editing, printing, comparison, conversion and
 * action on states, and the other channel forms where they meet it. Different operator lists can
 * describe one map, so converted channels are judged by list sizes, sums of squares or deviation
 * from a known operator, and evolved states by comparison with products worked out beside them.
 * Refusals are compared by their full text where it matters, including tabs and newlines. The
 * bitwise evolve test changes product and team settings that outlive it, so it puts them back
 * before its last check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ChannelReference.h"
#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/SuperOp.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/BlasProduct.h"
#include "reference/ErrorAssertions.h"
#include "reference/OpenMpThreads.h"

using namespace Korvo3::RozudavInformation;
using channel_ref::cd;
using Dense = Eigen::MatrixXcd;
using CMatrix = Matrix<cd>;
using Qubits = std::vector<size_t>;

namespace {

// Expected from the constructors, push_back and append alike, so a change to this wording inside
// Kraus shows up in both tests that compare against it.
const char* const kDimensionText =
    "\nError: \t<Code Pos> Kraus Kraus::push_back\n\t<Requestment> Dim of input should be same with existing "
    "Kraus.\n\t<Problem> Dim of input is different from existing Kraus.\n";

// Adds A_k^dagger A_k, which is square on the input side whatever the output size. For a channel
// with one list the sum is the identity exactly when the trace is preserved. The right list is not
// read, so the result says nothing about paired channels.
Dense sum_of_squares(const Kraus& k) {
  Dense sum = Dense::Zero(Eigen::Index(k.get_input_dim()), Eigen::Index(k.get_input_dim()));
  for (const auto& op : k.left()) sum += op.dense().adjoint() * op.dense();
  return sum;
}

}  // namespace

TEST(QIKraus, ConstructionAndEditing) {
  const Kraus empty;
  EXPECT_EQ(empty.get_input_dim(), 0u);
  EXPECT_EQ(empty.representation(), 0);
  EXPECT_EQ(empty.to_string(false), "[Kraus:[Kraus_left:][Kraus_right:]]");
  EXPECT_EQ(empty.to_string(true), "[Kraus:\n[Kraus_left:\n]\n[Kraus_right:\n]\n]\n");
  const Kraus identity(Dense(Dense::Identity(2, 2)));
  EXPECT_EQ(identity.to_string(false),
            "[Kraus:[Kraus_left:[ [1+0j 0+0j] [0+0j 1+0j] ]  ][Kraus_right:]]");
  Kraus two_right({CMatrix(Dense::Identity(2, 2))}, {CMatrix(reference::pauli('X'))});
  EXPECT_EQ(two_right.to_string(false),
            "[Kraus:[Kraus_left:[ [1+0j 0+0j] [0+0j 1+0j] ]  ][Kraus_right:[ [0+0j 1+0j] [1+0j 0+0j] ]  ]]");

  const Dense a = reference::random_unitary(2, 1), b = reference::random_unitary(2, 2);
  // Two matrices in one vector are two left operators, not a left and right pair.
  const Kraus pair(std::vector<Dense>{a, b});
  ASSERT_EQ(pair.left().size(), 2u);
  EXPECT_EQ(pair.left()[1].dense(), b);

  Kraus editable;
  // The first operator pushed onto an empty Kraus sets its size, here 2 x 2. The 4 x 4 pushed
  // later is refused and must leave the left list as it was, with one operator.
  EXPECT_TRUE(editable.push_back(CMatrix(a), Kraus::LEFT));
  EXPECT_EQ(editable.get_output_dim(), 2u);
  EXPECT_TRUE(editable.emplace_back(CMatrix(b), Kraus::RIGHT));
  reference::expect_error<std::runtime_error>([&] { editable.push_back(CMatrix(Dense::Identity(4, 4)), Kraus::LEFT); },
                                              kDimensionText);
  EXPECT_EQ(editable.left().size(), 1u);
  // Source and destination are the same object, so the lists being read are the ones that grow.
  // One operator on each side must become two, with no endless loop and no read through storage
  // that has moved.
  EXPECT_TRUE(editable.append(editable));  // doubles both lists
  EXPECT_EQ(editable.left().size(), 2u);
  EXPECT_EQ(editable.right().size(), 2u);
  editable.clear();
  EXPECT_EQ(editable.get_input_dim(), 0u);
  EXPECT_TRUE(editable.left().empty());
  // Unlike push_back, append does not let an emptied Kraus take on a new size: dimension 0 against
  // 2 is refused. Another empty Kraus also has dimension 0, so the append after this one succeeds.
  reference::expect_error<std::runtime_error>([&] { editable.append(pair); }, kDimensionText);
  EXPECT_TRUE(editable.append(Kraus()));
}

TEST(QIKraus, RefusesOperatorsOfAnotherSize) {
  const Dense two = Dense::Identity(2, 2), four = Dense::Identity(4, 4);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"mixed left list", [&] { Kraus(std::vector<Dense>{two, four}); }},
      {"right operator of another size", [&] { Kraus(std::vector<Dense>{two}, std::vector<Dense>{four}); }},
      {"push to the empty right list", [&] {
         // The right list is still empty here, so the only size to compare with is that of the
         // left operator, 2 against 4.
         Kraus k(two);
         k.push_back(CMatrix(four), Kraus::RIGHT);
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(reference::error_text(c.call), kDimensionText) << c.name;
  // Operators of equal size but unequal count fail differently: two left against one right, or
  // none against one, leaves an operator without a partner and gives invalid_argument instead of
  // the dimension text.
  EXPECT_THROW(Kraus(std::vector<Dense>{two, two}, std::vector<Dense>{two}), std::invalid_argument);
  EXPECT_THROW(Kraus(std::vector<Dense>{}, std::vector<Dense>{two}), std::invalid_argument);
  // An empty right list means one list.
  EXPECT_EQ(Kraus(std::vector<Dense>{two}, std::vector<Dense>{}).left().size(), 1u);
}

// A channel with one list stands for B_k = A_k. Joined to a paired channel, its operators need
// their right partners written out, or the sum over pairs would lose or mismatch terms. The
// expected state is X rho Z^dagger plus the action of the random channel.
TEST(QIKraus, AppendKeepsTheActionOfBothChannels) {
  const channel_ref::Channel one = channel_ref::random_channel(2, 2, 2, 5);
  const Dense x = reference::pauli('X'), z = reference::pauli('Z');
  Kraus paired(std::vector<Dense>{x}, std::vector<Dense>{z});
  paired.append(Kraus(one.left));
  const Dense rho = channel_ref::random_density(2, 6);
  const Dense expected = x * rho * z.adjoint() + channel_ref::apply_channel(one, rho);
  EXPECT_LT((paired.evolve(DensityMatrix(rho)).dense() - expected).norm(), 1e-12);
  // The other order: the destination starts with no right list and has to gain one that also
  // covers the operators it already held.
  Kraus single(one.left);
  single.append(Kraus(std::vector<Dense>{x}, std::vector<Dense>{z}));
  EXPECT_LT((single.evolve(DensityMatrix(rho)).dense() - expected).norm(), 1e-12);
}

TEST(QIKraus, ChoiDecomposition) {
  // L = vec(I)vec(I)^dagger - vec(X)vec(X)^dagger is Hermitian with the
  // eigenvalue -2: not completely positive, refused.
  const Dense i2 = Dense::Identity(2, 2), x = reference::pauli('X');
  // The minus sign sits in the right list, so the second term is X rho (-X)^dagger = -X rho X.
  const Kraus negative(std::vector<Dense>{i2, x}, std::vector<Dense>{i2, -x});
  EXPECT_THROW(Kraus{Choi(negative)}, std::runtime_error);
  // The zero map gives one zero operator.
  const Kraus zero{Choi(Kraus(std::vector<Dense>{i2, i2}, std::vector<Dense>{i2, -i2}))};
  // The two terms cancel exactly and leave a zero Choi matrix. One zero operator still carries the
  // dimension 2, which an empty list would report as 0.
  ASSERT_EQ(zero.left().size(), 1u);
  EXPECT_EQ(zero.left()[0].dense(), Dense::Zero(2, 2));
  const Kraus valid(i2);

  // A channel with error probability 1e-6 stays trace-preserving.
  const double p = 1e-6;
  // The Choi eigenvalues are 2(1 - 1e-6) and 2e-6. Dropping the smaller one would leave the sum of
  // squares short by 1e-6 on the diagonal, far outside the 1e-12 allowed below.
  const Kraus weak(std::vector<Dense>{std::sqrt(1 - p) * Dense::Identity(2, 2), std::sqrt(p) * reference::pauli('X')});
  const Kraus back{Choi(weak)};
  EXPECT_EQ(back.left().size(), 2u);
  EXPECT_LT((sum_of_squares(back) - Dense::Identity(2, 2)).norm(), 1e-12);

  // The identity channel gives one operator, the identity up to a phase.
  const Kraus identity_back{Choi(valid)};
  ASSERT_EQ(identity_back.left().size(), 1u);
  // The phase is read from element (0, 0). Once its magnitude is known to be 1, subtracting that
  // element times the identity tests the rest of the operator without fixing the phase.
  const Dense op = identity_back.left()[0].dense();
  EXPECT_NEAR(std::abs(op(0, 0)), 1.0, 1e-12);
  EXPECT_LT((op - op(0, 0) * Dense::Identity(2, 2)).norm(), 1e-12);
  EXPECT_TRUE(identity_back.right().empty());

  // A non-Hermitian Choi matrix gives D operators in each list.
  const Kraus skew(std::vector<Dense>{reference::pauli('X')}, std::vector<Dense>{reference::pauli('Z')});
  // D is 2 * 2 = 4, the side of the Choi matrix. The map itself has a single term, so the count of
  // 4 shows that these lists are not cut down to the rank.
  const Kraus skew_back{Choi(skew)};
  EXPECT_EQ(skew_back.left().size(), 4u);
  EXPECT_EQ(skew_back.right().size(), 4u);
}

TEST(QIKraus, EvolveShapes) {
  // d_out = 1: the trace functional gives a 1 x 1 state on no qubits.
  const Kraus trace(std::vector<Dense>{(Dense(1, 2) << 1, 0).finished(), (Dense(1, 2) << 0, 1).finished()});
  // The operators are the rows <0| and <1|, so the result is rho(0, 0) + rho(1, 1), the trace of
  // the input, which is 1.
  const DensityMatrix scalar = trace.evolve(DensityMatrix());
  EXPECT_EQ(scalar.dim(), 1u);
  EXPECT_TRUE(scalar.qubits().empty());
  EXPECT_NEAR(scalar.at(0, 0).real(), 1.0, 1e-15);
  for (const RozudavChannel* c : std::initializer_list<const RozudavChannel*>{&trace}) {
    EXPECT_EQ(SuperOp(*c).evolve(DensityMatrix()).dim(), 1u);
    EXPECT_EQ(Choi(*c).evolve(StateVector()).dim(), 1u);
  }

  // A two-qubit result can be evolved again by the same channel.
  const channel_ref::Channel two = channel_ref::random_channel(4, 4, 2, 9);
  const Kraus kraus(two.left);
  const Dense rho = channel_ref::random_density(4, 10);
  const Dense twice = channel_ref::apply_channel(two, channel_ref::apply_channel(two, rho));
  const PTM ptm(kraus);
  const DensityMatrix once = ptm.evolve(DensityMatrix(rho));
  // The result labels its qubits with the high one first. The same channel must accept that
  // labelling, since the next check feeds this state straight back in.
  EXPECT_EQ(once.qubits(), (Qubits{1, 0}));
  EXPECT_LT((ptm.evolve(once).dense() - twice).norm(), 1e-10);
  EXPECT_LT((kraus.evolve(kraus.evolve(DensityMatrix(rho))).dense() - twice).norm(), 1e-10);

  // One qubit to two: a 4 x 2 operator.
  const channel_ref::Channel widen = channel_ref::random_channel(2, 4, 1, 11);
  const DensityMatrix wide = Choi(Kraus(widen.left)).evolve(DensityMatrix());
  // Going from dimension 2 to 4 is fine for Choi, but Chi refuses it although both are powers of
  // two, because input and output differ.
  EXPECT_EQ(wide.dim(), 4u);
  EXPECT_EQ(reference::error_text([&] { Chi{Kraus(widen.left)}; }),
            "\nError: \t<Code Pos> : RozudavChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n");
}

namespace {

// Compares bytes, so 0.0 and -0.0 count as different, which == would let pass. The shapes are
// compared first, so memcmp reads no further than both buffers reach.
bool same_bits(const Dense& x, const Dense& y) {
  return x.rows() == y.rows() && x.cols() == y.cols() &&
         std::memcmp(x.data(), y.data(), size_t(x.size()) * sizeof(cd)) == 0;
}

// sum_k A_k rho B_k^dagger as the products one after the other, each made
// whole on one thread, summed onto a zero matrix.
Dense products_one_by_one(const std::vector<Dense>& left, const std::vector<Dense>& right, const Dense& rho) {
  const reference::OpenMpThreads one(1);
  // Starting from zeros matters to the bit: 0.0 + -0.0 is 0.0, while a sum begun with the first
  // product could keep its -0.0.
  Dense image = Dense::Zero(left.front().rows(), left.front().rows());
  for (size_t k = 0; k < left.size(); ++k) {
    // A_k rho is made first and B_k^dagger applied after it. Rounding depends on that grouping, so
    // A_k (rho B_k^dagger) could differ in the last bits. For 128 from 32, half is 128 x 32 and
    // whole is 128 x 128.
    Dense half(left[k].rows(), rho.cols()), whole(left[k].rows(), left[k].rows());
    Korvo3::parallel::team_product(half, left[k], rho);
    Korvo3::parallel::team_product(whole, half, right[k].adjoint());
    image += whole;
  }
  return image;
}

}  // namespace

// The image of a Kraus list is, to the bit, the sum of its products made one
// by one and summed onto zeros, on every team and with the load watch on or
// off: two square operators (tiles on the BLAS), a paired right list, one
// operator from fewer qubits to more, three operators, and small ones (on
// Eigen); products on Eigen as where the BLAS is missing; and a state vector.
TEST(QIKraus, EvolveGivesTheProductsSumToTheBitOnEveryTeam) {
  // Kept so that the rules can be restored at the end. The checks in the loops are EXPECTs, which
  // do not leave the function, so a mismatch still reaches the restoring lines.
  const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
  struct Case {
    std::string what;
    Eigen::Index out, in;
    int operators;
    bool paired;
  };
  const Case cases[] = {{"two of 256", 256, 256, 2, false},     {"paired, 512", 512, 512, 2, true},
                        {"128 from 32", 128, 32, 1, false},     {"three of 64", 64, 64, 3, true},
                        {"two of 4", 4, 4, 2, false}};
  unsigned seed = 40;
  for (const bool blas : {true, false}) {
    Utils::lapack::set_blas_products(blas);
    for (const Case& c : cases) {
      if (!blas && c.out > 128) continue;  // Eigen's baseline kernels take seconds there
      std::vector<Dense> left, right;
      for (int k = 0; k < c.operators; ++k) {
        // Dense::Random draws from std::rand, so seeding before each operator makes the matrices
        // repeatable. The seed keeps rising across cases and across both product settings.
        std::srand(++seed);
        left.push_back(Dense::Random(c.out, c.in));
        right.push_back(c.paired ? Dense(Dense::Random(c.out, c.in)) : left.back());
      }
      const Dense rho = channel_ref::random_density(c.in, ++seed);
      // Made once per case under the current BLAS setting, because the two kinds of kernel may
      // round differently. Every watch setting and thread count is then held to this one matrix.
      const Dense expected = products_one_by_one(left, right, rho);
      const Kraus kraus = c.paired ? Kraus(left, right) : Kraus(left);
      const DensityMatrix state(rho);
      for (const bool watch : {true, false}) {
        Korvo3::parallel::set_team_rules({true, watch});
        for (const int threads : {1, 2, 3, 4}) {
          const reference::OpenMpThreads count(threads);
          const std::string what = c.what + (blas ? ", BLAS, " : ", Eigen, ") + std::to_string(threads) + " threads";
          EXPECT_TRUE(same_bits(kraus.evolve(state).dense(), expected)) << what;
        }
      }
    }
  }
  Utils::lapack::set_blas_products(true);
  Korvo3::parallel::set_team_rules(saved);
  // A state vector's density matrix, made as the channel's input.
  const channel_ref::Channel two = channel_ref::random_channel(8, 8, 2, 51);
  // Four amplitudes of magnitude 0.5 give 4 * 0.25 = 1, a normalized state on three qubits,
  // matching the 8 x 8 operators.
  const StateVector psi(std::vector<cd>{0.5, 0, cd(0, 0.5), 0, 0, -0.5, 0, 0.5});
  const Dense rho = psi.get_density_matrix().dense();
  EXPECT_TRUE(same_bits(Kraus(two.left).evolve(psi).dense(), products_one_by_one(two.left, two.left, rho)));
}

TEST(QIKraus, ErrorTextsAndEquality) {
  const Kraus one_qubit(Dense(reference::pauli('X')));
  const DensityMatrix two_qubits(size_t(2));
  // The class and the owner are separate arguments because the text from Kraus names Chi as the
  // owner of the input dimension, while the other forms repeat their own name.
  const auto evolve_text = [](const std::string& name, const std::string& owner) {
    return "\nError: \t<Code Pos> " + name + " " + name + "::evolve\n\t<Requestment>The count of state's qbits should be "
           "same with " + owner + "'s input dim.\n\t<Problem> Here, they are different..\n";
  };
  EXPECT_EQ(reference::error_text([&] { one_qubit.evolve(two_qubits); }), evolve_text("Kraus", "Chi"));
  EXPECT_EQ(reference::error_text([&] { Choi(one_qubit).evolve(two_qubits); }), evolve_text("Choi", "Choi"));
  EXPECT_EQ(reference::error_text([&] { Chi(one_qubit).evolve(two_qubits); }), evolve_text("Chi", "Chi"));
  EXPECT_EQ(reference::error_text([&] { SuperOp(one_qubit).evolve(two_qubits); }), evolve_text("SuperOp", "SuperOp"));
  EXPECT_EQ(reference::error_text([&] { PTM(one_qubit).evolve(two_qubits); }), evolve_text("PTM", "PTM"));

  // Equality: same class, same dimensions, elements within 1e-4, same kinds.
  const Kraus almost(Dense(reference::pauli('X') + Dense::Constant(2, 2, 0.99e-4)));
  // The shifts 0.99e-4 and 2e-4 fall on either side of the limit of 1e-4.
  const Kraus off(Dense(reference::pauli('X') + Dense::Constant(2, 2, 2e-4)));
  EXPECT_TRUE(one_qubit.is_equal_with(almost));
  EXPECT_FALSE(one_qubit.is_equal_with(off));
  EXPECT_TRUE(Choi(one_qubit).is_equal_with(Choi(Chi(one_qubit))));
  // A channel of another class is answered with false and a warning on stderr, not with an
  // exception.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(static_cast<const RozudavChannel&>(Choi(one_qubit)).is_equal_with(SuperOp(one_qubit)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warrning: RozudavChannel | is_equal_with | This function is just for compare inner data of same type "
            "RozudavChannel. Returned false.\n");
  // Reading the captured text ended the first capture, so a second one is started. Two Choi
  // matrices of different dimensions compare as false without any warning.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Choi(one_qubit).is_equal_with(Choi(Kraus(channel_ref::random_channel(2, 4, 1, 3).left))));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
