/*
 * Checks the algebra of Pauli operators, their constructors, text forms and refusals, and the
 * Hamiltonian class that wraps one operator. An operator keeps its terms in id order and merges
 * terms with the same letters, so sums, products and cancellations all show up in terms(). Random
 * operators are compared with dense matrices, while small examples fix exact ids, coefficients and
 * texts. Operators also carry a highest qubit index that takes part in equality, in the tensor
 * offset and in printing, and that does not shrink when terms cancel. Several refusals are checked
 * twice, once for the message and once for an operand left as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "reference/ErrorAssertions.h"

using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

// Term texts without identity letters, in id order.
std::vector<std::string> term_texts(const PauliOperator& op) {
  std::vector<std::string> out;
  // Each letter is followed by a space in this form, which is why the expected texts end in one,
  // such as "X0 Z1 ".
  for (const auto& [id, term] : op.terms()) out.push_back(term.paulis_str("", false, false));
  return out;
}

std::vector<uint64_t> term_ids(const PauliOperator& op) {
  std::vector<uint64_t> out;
  for (const auto& [id, term] : op.terms()) out.push_back(id);
  return out;
}

// Fixing the parameter types lets the tests pass bare brace lists such as {"X0"} and {1}, with
// plain numbers turning into complex coefficients.
PauliOperator texts(std::vector<std::string> t, std::vector<cd> c) { return PauliOperator(t, c); }

}  // namespace

TEST(PauliOperator, ZeroTermsChangeNothing) {
  PauliOperator op(PauliTerm("X0", 1));
  // A term with coefficient 0 is dropped before it counts, so it does not raise the highest qubit
  // to 7 either.
  op.push_back(PauliTerm("Z7", 0));
  EXPECT_EQ(op.terms().size(), 1u);
  EXPECT_EQ(op.max_qbit_idx(), 0u);
}

TEST(PauliOperator, CancelledTermsFreeTheirIds) {
  PauliOperator op;
  op.push_back(PauliTerm("X3", 1));
  op.push_back(PauliTerm("X3", -1));
  EXPECT_TRUE(op.terms().empty());
  EXPECT_EQ(op.max_qbit_idx(), 3u);
  op.push_back(PauliTerm("Z0", 1));
  // X3 had id 1, and cancelling it gave that id back for Z0 to take. The highest qubit stays at 3
  // although no term reaches it any more.
  EXPECT_EQ(term_ids(op), std::vector<uint64_t>({1}));
}

TEST(PauliOperator, TinySumsStay) {
  PauliOperator op;
  // In doubles 0.1 + 0.2 - 0.3 leaves about 5.6e-17. A term goes away when its sum is exactly
  // zero, not when it is merely small.
  for (double c : {0.1, 0.2, -0.3}) op.push_back(PauliTerm("Y1", c));
  ASSERT_EQ(op.terms().size(), 1u);
  EXPECT_NE(op.terms().begin()->second.get_coef(), cd(0, 0));
  EXPECT_NE(op.to_string_without_I(false).find("Y1"), std::string::npos);
}

TEST(PauliOperator, RecycledIdsSortNewTermsAmongOldOnes) {
  PauliOperator op;
  for (const char* t : {"Z0", "X0", "Y0"}) op.push_back(PauliTerm(t, 1));
  // X0 held id 2, so the next new term, Z1, takes 2 and lands between Z0 and Y0. Id order is
  // therefore not insertion order once something has cancelled.
  op.push_back(PauliTerm("X0", -1));
  op.push_back(PauliTerm("Z1", 1));
  EXPECT_EQ(term_ids(op), std::vector<uint64_t>({1, 2, 3}));
  EXPECT_EQ(term_texts(op), std::vector<std::string>({"Z0 ", "Z1 ", "Y0 "}));
}

TEST(PauliOperator, MultiplyingByZeroStacksIdsInAscendingOrder) {
  PauliOperator op;
  for (const char* t : {"Z0", "X0", "Y0"}) op.push_back(PauliTerm(t, 1));
  // Ids 1, 2 and 3 are released in that order and handed out again last in, first out: X1 gets 3,
  // X2 gets 2, X3 gets 1. With none left over, X4 takes the fresh id 4.
  op *= cd(0, 0);
  EXPECT_TRUE(op.terms().empty());
  for (const char* t : {"X1", "X2", "X3", "X4"}) op.push_back(PauliTerm(t, 1));
  EXPECT_EQ(term_ids(op), std::vector<uint64_t>({1, 2, 3, 4}));
  EXPECT_EQ(term_texts(op), std::vector<std::string>({"X3 ", "X2 ", "X1 ", "X4 "}));
}

TEST(PauliOperator, LikeTermsMergeWhateverIdentityLettersTheyCarry) {
  // The two texts name the same operator, so the identity on qubit 40 must not keep them apart,
  // and 1 - 1 removes the term.
  const PauliOperator zero = texts({"X0 I40", "X0"}, {1, -1});
  EXPECT_TRUE(zero.terms().empty());
  const PauliOperator doubled = texts({"X0 I40", "X0", "I70 X0 I3"}, {1, 1, 1});
  ASSERT_EQ(doubled.terms().size(), 1u);
  EXPECT_EQ(doubled.terms().begin()->second.get_coef(), cd(3, 0));
  PauliOperator identity;
  // A default term has no letters and coefficient 1, so the empty text with -1 cancels it.
  identity.push_back(PauliTerm());
  identity.push_back(PauliTerm("", -1));
  EXPECT_TRUE(identity.terms().empty());
  PauliOperator left = texts({"X0 Y1"}, {1});
  left.push_back(PauliTerm("X0 Y1 I64", -1));
  EXPECT_TRUE(left.terms().empty());
}

TEST(PauliOperator, OneLetterConstructor) {
  const PauliOperator x(std::string("X"));
  EXPECT_EQ(term_texts(x), std::vector<std::string>({"X0 "}));
  EXPECT_EQ(x.max_qbit_idx(), 0u);
  // This constructor takes a bare letter, so "X0", valid as a term text elsewhere, is refused
  // here.
  EXPECT_THROW(PauliOperator(std::string("X0")), std::runtime_error);
  EXPECT_THROW(PauliOperator(std::string("XZ")), std::runtime_error);
}

TEST(PauliOperator, TextListsMustHaveEqualLengths) {
  const std::string expected = std::string("\nError:\n") + "\t<Code Pos>PauliOperator::PauliOperator\n" +
                               "\t<Requirement>the pauli texts and the coefficients must be lists of equal length.\n" +
                               "\t<Problem>Here,there are 2 texts and 1 coefficients.\n";
  EXPECT_EQ(reference::error_text_of<std::invalid_argument>([] { texts({"X0 Z1", "Y2"}, {1}); }), expected);
  EXPECT_THROW(texts({"X0"}, {1, 2}), std::invalid_argument);
  // The letter-string form with its third argument checks the counts too, whichever value that
  // argument has.
  EXPECT_THROW(PauliOperator(std::vector<std::string>{"XZ"}, std::vector<cd>{1, 2}, false), std::invalid_argument);
  EXPECT_THROW(PauliOperator(std::vector<std::string>{"XZ", "ZZ"}, std::vector<cd>{}, true), std::invalid_argument);
  EXPECT_TRUE(texts({}, {}).terms().empty());
  EXPECT_THROW(texts({"X0 Z1", "X0 Q2"}, {1, 1}), std::runtime_error);
  const PauliOperator two = texts({"X0 Z1", "Y2"}, {1, 2});
  EXPECT_EQ(term_texts(two), std::vector<std::string>({"X0 Z1 ", "Y2 "}));
  EXPECT_EQ(two.max_qbit_idx(), 2u);
}

TEST(PauliOperator, MapConstructorReadsTermTexts) {
  const PauliOperator op(std::unordered_map<std::string, cd>{{"X0 Z1", 1}, {"Y3", cd(0, 2)}});
  EXPECT_EQ(op.terms().size(), 2u);
  EXPECT_EQ(op.max_qbit_idx(), 3u);
  // The highest qubit is 3 because of Y3, and the term "X0 Z1" is widened to it as well.
  for (const auto& [id, term] : op.terms()) EXPECT_EQ(term.get_max_qbit_idx(), 3u);
  // A std::unordered_map has no fixed iteration order, so the ids may vary; the matrix comparison
  // does not depend on them.
  EXPECT_LT((operator_matrix(op, 4) - (string_matrix("XZII") + cd(0, 2) * string_matrix("IIIY"))).norm(), 1e-12);
}

TEST(PauliOperator, LetterStringConstructor) {
  using Strings = std::vector<std::string>;
  using Coefs = std::vector<cd>;
  EXPECT_EQ(term_texts(PauliOperator(Strings{"XZ"}, Coefs{1}, false)), Strings({"X0 Z1 "}));
  // With true the text is read from its end, so the last letter goes on qubit 0: "XZ" becomes Z0
  // X1.
  EXPECT_EQ(term_texts(PauliOperator(Strings{"XZ"}, Coefs{1}, true)), Strings({"Z0 X1 "}));
  // A blank takes up a position like an identity letter, so X lands on qubit 1.
  EXPECT_EQ(term_texts(PauliOperator(Strings{" X"}, Coefs{1}, false)), Strings({"X1 "}));
  const PauliOperator xi(Strings{"XI"}, Coefs{1}, false);
  EXPECT_EQ(term_texts(xi), Strings({"X0 "}));
  // The identity is left out of the text but still widens the term to qubit 1.
  EXPECT_EQ(xi.terms().begin()->second.get_max_qbit_idx(), 1u);
  EXPECT_THROW(PauliOperator(Strings{"XQ"}, Coefs{1}, false), std::runtime_error);
}

TEST(PauliOperator, TripleConstructor) {
  using Triples = std::vector<PauliOperator::LetterString>;
  // Two letters with a single qubit number leave Y without a place. Surplus numbers, like the 7
  // below, are ignored.
  EXPECT_THROW(PauliOperator(Triples{{"XY", {3}, 1}}), std::out_of_range);
  const PauliOperator op(Triples{{"XY", {3, 5, 7}, cd(0, 1)}});
  EXPECT_EQ(term_texts(op), std::vector<std::string>({"X3 Y5 "}));
  EXPECT_EQ(op.terms().begin()->second.get_coef(), cd(0, 1));
  EXPECT_THROW(PauliOperator(Triples{{"X", {5000}, 1}}), std::out_of_range);
}

TEST(PauliOperator, AlgebraMatchesDenseMatrices) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const auto a_terms = random_terms(3, 6, seed), b_terms = random_terms(3, 5, seed + 100);
    const PauliOperator a = letters_operator(a_terms), b = letters_operator(b_terms);
    const Matrix ma = letters_matrix(a_terms, 3), mb = letters_matrix(b_terms, 3);
    const cd s(0.7, -1.3);
    EXPECT_LT((operator_matrix(a, 3) - ma).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a + b, 3) - (ma + mb)).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a - b, 3) - (ma - mb)).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a * b, 3) - ma * mb).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a * s, 3) - s * ma).norm(), 1e-12);
    EXPECT_LT((operator_matrix(s * a, 3) - s * ma).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a / s, 3) - ma / s).norm(), 1e-12);
    PauliOperator left(a);
    // The right operand moves above the left one's highest qubit, so b ends up on qubits 3 to 5.
    // Qubit 0 is the lowest index bit, which makes ma the second factor of kron. The match at six
    // qubits needs a to report 2 as its highest qubit.
    EXPECT_LT((operator_matrix(left ^ b, 6) - reference::kron(mb, ma)).norm(), 1e-12);
    EXPECT_LT((operator_matrix(a ^ 2ul, 6) - reference::kron(ma, ma)).norm(), 1e-10);
    PauliOperator c(a);
    c *= b;
    EXPECT_LT((operator_matrix(c, 3) - ma * mb).norm(), 1e-12);
    c = a;
    c += b;
    // Operator equality allows a small coefficient difference, so this compares two ways of adding
    // without demanding identical rounding.
    EXPECT_TRUE(c == a + b);
    c = a;
    c -= b;
    EXPECT_TRUE(c == a - b);
    c = a;
    c ^= b;
    EXPECT_LT((operator_matrix(c, 6) - reference::kron(mb, ma)).norm(), 1e-12);
    EXPECT_TRUE((a - a).terms().empty());
  }
}

TEST(PauliOperator, TermFormsOfAddAndSubtract) {
  const PauliOperator x = texts({"X0"}, {1});
  const PauliTerm t("Z1", 2);
  // Subtracting a term must equal adding its negation, in coefficients and in the highest qubit
  // alike.
  EXPECT_TRUE(x - t == x + t * cd(-1, 0));
  PauliOperator y(x);
  y.update_by_add(t).update_by_sub(t);
  EXPECT_TRUE(y.terms().size() == 1);
  const PauliOperator sum = x + PauliTerm("Z5", 1);
  EXPECT_EQ(sum.max_qbit_idx(), 5u);
}

TEST(PauliOperator, AddingAnOperatorToItself) {
  PauliOperator op = texts({"X0", "Z1 Y2"}, {1, cd(0, 2)});
  const Matrix before = operator_matrix(op, 3);
  // Both operands are the same object, so the terms being read are the ones being changed; each
  // coefficient must double exactly once.
  op += op;
  EXPECT_LT((operator_matrix(op, 3) - 2.0 * before).norm(), 1e-12);
  // Here each term cancels while the same operator is being read, so removal must not disturb the
  // walk over the terms.
  op -= op;
  EXPECT_TRUE(op.terms().empty());
}

TEST(PauliOperator, ProductAndTensorExamples) {
  const PauliOperator x = texts({"X0"}, {1}), y = texts({"Y0"}, {1}), z = texts({"Z0"}, {1});
  const PauliOperator xy = x * y;
  ASSERT_EQ(xy.terms().size(), 1u);
  EXPECT_EQ(term_texts(xy), std::vector<std::string>({"Z0 "}));
  // X times Y is iZ, so the phase of the letter product ends up in the coefficient.
  EXPECT_EQ(xy.terms().begin()->second.get_coef(), cd(0, 1));

  const PauliOperator xz = texts({"X0", "Z0"}, {1, 1});
  // (X + Z)(X + Z) = I + XZ + ZX + I. XZ = -iY and ZX = iY cancel, leaving one term with no
  // letters and coefficient 2.
  const PauliOperator square = xz * xz;
  ASSERT_EQ(square.terms().size(), 1u);
  EXPECT_TRUE(square.terms().begin()->second.get_paulis().empty());
  EXPECT_EQ(square.terms().begin()->second.get_coef(), cd(2, 0));

  PauliOperator left(x);
  const PauliOperator joined = left ^ z;
  EXPECT_EQ(term_texts(joined), std::vector<std::string>({"X0 Z1 "}));
  EXPECT_EQ(joined.max_qbit_idx(), 1u);
  EXPECT_EQ(term_texts(x ^ 3ul), std::vector<std::string>({"X0 X1 X2 "}));
  // A count of 0 gives the operator back unchanged, the same as a count of 1, and not the
  // identity.
  EXPECT_TRUE((x ^ 0ul) == x);
  EXPECT_TRUE((x ^ 1ul) == x);
  const PauliOperator empty;
  // An empty operator stays empty, so the count must not be worked through factor by factor: 10^12
  // rounds would not finish in a test run.
  EXPECT_TRUE((empty ^ 1000000000000ul).terms().empty());
  PauliOperator self(x);
  // The operand is also the target, so its letters must be read as they were before the first
  // change.
  self ^= self;
  EXPECT_EQ(term_texts(self), std::vector<std::string>({"X0 X1 "}));
  EXPECT_THROW(x ^ 5000ul, std::out_of_range);
  // Each copy of X1 spans two qubits, so 2049 copies would reach qubit 4097. The 2048 copies below
  // end at 4095, which is still accepted.
  EXPECT_THROW(texts({"X1"}, {1}) ^ 2049ul, std::out_of_range);
  EXPECT_EQ((texts({"X1"}, {1}) ^ 2048ul).max_qbit_idx(), 4095u);
}

TEST(PauliOperator, DivisionByZeroIsRefused) {
  PauliOperator op = texts({"X0"}, {cd(2, 4)});
  const std::string expected = std::string("\nError: ") + "\t<Code Pos> : PauliOperator::update_by_divide\n" +
                               "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n" +
                               "\t<Problem>:Here, The scalar equals 0.\n";
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { op.update_by_divide(0); }), expected);
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { (void)(op / cd(0, 0)); }), expected);
  // Both refused divisions must leave the coefficient as it was; halving it afterwards gives
  // (1,2).
  EXPECT_EQ(op.terms().begin()->second.get_coef(), cd(2, 4));
  EXPECT_EQ((op / 2.0).terms().begin()->second.get_coef(), cd(1, 2));
}

// A finite scalar whose product with a coefficient overflows (or meets an
// infinity inside the complex product, giving NaN) is refused as
// construction refuses that coefficient, and the operator stays as it was,
// equal to itself; every form of the product, and division, alike.
TEST(PauliOperator, ProductsThatAreNotFiniteAreRefusedUnchanged) {
  const double big = 1e200;
  struct Case {
    cd coefficient;
    cd scalar;
  };
  const std::vector<Case> cases{
      {cd(big, 0), cd(big, 0)},    // inf
      {cd(-big, 0), cd(big, 0)},   // -inf
      {cd(0, 3), cd(1e308, 0)},    // an infinite imaginary part
      {cd(big, big), cd(big, big)}, // big^2 - big^2 meets inf - inf
  };
  for (const Case& c : cases) {
    // Y1 comes first and its own product is finite, for example 0.5 * 1e200. If terms were scaled
    // one by one, Y1 would already be changed when X0 Z1 is refused, and the comparison with
    // original would fail.
    const PauliOperator original = texts({"Y1", "X0 Z1"}, {cd(0.5, 0), c.coefficient});
    // Construction's message for the product; construction's own arithmetic
    // on the coefficient may turn a part of it into another non-number, so
    // the message is held to its form there.
    const cd product = c.scalar * c.coefficient;
    const std::string expected = "PauliOperator: the term \"X0 Z1 \" has the coefficient (" +
                                 std::to_string(product.real()) + "," + std::to_string(product.imag()) +
                                 "), not a finite number";
    const std::string constructed =
        reference::error_text_of<std::invalid_argument>([&] { texts({"X0 Z1"}, {product}); });
    EXPECT_EQ(constructed.rfind("PauliOperator: the term \"X0 Z1 \" has the coefficient (", 0), 0u) << constructed;
    EXPECT_NE(constructed.find("), not a finite number"), std::string::npos) << constructed;
    PauliOperator op(original);
    // Braces are needed: with parentheses this line would declare a function named h instead of an
    // object.
    Hamiltonian h{PauliOperator(original)};
    const std::vector<std::pair<std::string, std::function<void()>>> products{
        {"*=", [&] { op *= c.scalar; }},
        {"* scalar", [&] { (void)(op * c.scalar); }},
        {"scalar *", [&] { (void)(c.scalar * op); }},
        {"Hamiltonian *=", [&] { h *= c.scalar; }},
        {"Hamiltonian *", [&] { (void)(h * c.scalar); }},
        {"scalar * Hamiltonian", [&] { (void)(c.scalar * h); }},
    };
    // In this loop product is the callable and hides the complex value of the same name, which has
    // already gone into expected.
    for (const auto& [form, product] : products) {
      EXPECT_EQ(reference::error_text_of<std::invalid_argument>(product), expected) << form;
      EXPECT_TRUE(op == original) << form;
      // A NaN or an infinity among the coefficients breaks this, since the difference of such a
      // value with itself is NaN and fails a tolerance test.
      EXPECT_TRUE(op == op) << form;
      EXPECT_TRUE(h.paulis() == original) << form;
    }
    // Dividing by a scalar small enough to overflow is the same product.
    if (c.scalar.imag() == 0) {
      // The reciprocal of 1e-308 is about 1e308, so a coefficient of 1e200, or even 3, overflows,
      // while Y1's 0.5 gives a finite 5e307.
      const std::string divided = reference::error_text_of<std::invalid_argument>([&] { op.update_by_divide(1e-308); });
      EXPECT_NE(divided.find("not a finite number"), std::string::npos) << divided;
      EXPECT_TRUE(op == original);
    }
  }
  // Products that stay finite, however large, are kept.
  const PauliOperator large = texts({"X0"}, {cd(1e-300, 0)}) * cd(1e300, 0);
  EXPECT_EQ(large.terms().begin()->second.get_coef(), cd(1e-300, 0) * cd(1e300, 0));
}

// Sums and differences whose coefficients overflow are refused with
// construction's message; the term they would have changed stays as it was.
TEST(PauliOperator, SumsThatAreNotFiniteAreRefused) {
  // One such value fits in a double, but the sum of two, 3e308, does not.
  const double big = 1.5e308;
  const PauliOperator a = texts({"Y1", "X0 Z1"}, {cd(0.5, 0), cd(big, 0)});
  const PauliOperator b = texts({"X0 Z1"}, {cd(big, 0)});
  // Subtracting this negative coefficient adds its magnitude, so the difference overflows just as
  // the sum does.
  const PauliOperator minus_b = texts({"X0 Z1"}, {cd(-big, 0)});
  const std::string expected = "PauliOperator: the term \"X0 Z1 \" has the coefficient (" +
                               std::to_string(cd(big + big, 0).real()) + ",0.000000), not a finite number";
  const std::vector<std::pair<std::string, std::function<void()>>> sums{
      {"+", [&] { (void)(a + b); }},
      {"-", [&] { (void)(a - minus_b); }},
      {"push_back", [&] {
         // Works on a copy, because a is shared by the other forms.
         PauliOperator op(a);
         op.push_back(PauliTerm(b.terms().begin()->second));
       }},
  };
  for (const auto& [form, sum] : sums) EXPECT_EQ(reference::error_text_of<std::invalid_argument>(sum), expected) << form;
  PauliOperator op(a);
  // After a refused += the test asks for finite coefficients and not for an unchanged operator,
  // since terms added before the failing one may remain.
  EXPECT_THROW(op += b, std::invalid_argument);
  EXPECT_TRUE(op == op);
  for (const auto& [unused, term] : op.terms()) EXPECT_TRUE(std::isfinite(term.get_coef().real()));
  // Large sums that stay finite are kept.
  EXPECT_EQ((a + minus_b).terms().size(), 1u);
}

TEST(PauliOperator, Equality) {
  const PauliOperator a = texts({"X0 Z1", "Y1"}, {1, cd(0, 2)});
  const PauliOperator b = texts({"Y1", "X0 Z1"}, {cd(0, 2), 1});
  EXPECT_TRUE(a == b);
  // Ids play no part, and coefficients may differ a little: 0.00005 in each part passes, while
  // 0.0002 in the next line does not.
  EXPECT_TRUE(a == texts({"Y1", "X0 Z1"}, {cd(0, 2.00005), cd(1.00005, 0.00005)}));
  EXPECT_FALSE(a == texts({"Y1", "X0 Z1"}, {cd(0, 2.0002), 1}));
  EXPECT_FALSE(a == texts({"Y1"}, {cd(0, 2)}));
  EXPECT_FALSE(a == texts({"Y1", "X0 Y1"}, {cd(0, 2), 1}));
  PauliOperator wide(a);
  // The terms are the same as before, but the highest qubit is now 3 instead of 1, and that alone
  // makes the operators unequal.
  wide.set_max_qbit_idx(3);
  EXPECT_FALSE(wide == a);
  EXPECT_TRUE(texts({"X0 I40"}, {1}) == texts({"X0 I40"}, {1}));
}

TEST(PauliOperator, RaisingTheMaximumBelowATermIsRefusedUnchanged) {
  PauliOperator op = texts({"X0", "Z3"}, {1, 1});
  const std::string before = op.to_string_with_I(false);
  const std::string expected = std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                               "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                               "\t<Problem> Here new max_qbit_idx small than old.\n";
  // X0 would fit under 1 but Z3 does not. The refusal has to come before a term is touched, which
  // the unchanged printed form below confirms.
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { op.set_max_qbit_idx(1); }), expected);
  EXPECT_EQ(op.max_qbit_idx(), 3u);
  EXPECT_EQ(op.to_string_with_I(false), before);
  EXPECT_THROW(op.set_max_qbit_idx(Korvo3::HamiltonianPauli::pauli_qubit_limit), std::out_of_range);
  EXPECT_EQ(op.max_qbit_idx(), 3u);
  op.set_max_qbit_idx(5);
  // Raising the limit to 5 pads both terms to six letters, so the total printed is the highest
  // index plus one.
  EXPECT_EQ(op.to_string_with_I(false), "{ qbit_totql = 6, paulis = [ 'XIIIII', 'IIIZII', ], coefs = [ 1 + 0j, 1 + 0j, ] }");
}

TEST(PauliOperator, TextForms) {
  const PauliOperator xz = texts({"X0 Z1"}, {1});
  EXPECT_EQ(xz.to_string_with_I(false), "{ qbit_totql = 2, paulis = [ 'XZ', ], coefs = [ 1 + 0j, ] }");
  // With true the highest qubit is written first, so X0 Z1 reads 'ZX'.
  EXPECT_EQ(xz.to_string_with_I(true), "{ qbit_totql = 2, paulis = [ 'ZX', ], coefs = [ 1 + 0j, ] }");
  EXPECT_EQ(xz.to_string_without_I(false), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 Z1 ':1 + 0j, } }");
  EXPECT_EQ(xz.to_string_without_I(true), "{ qbit_total = 2, pauli_with_coef_s = { 'Z1 X0 ':1 + 0j, } }");
  const PauliOperator empty;
  // An empty operator has highest index 0, so it still reports one qubit.
  EXPECT_EQ(empty.to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { } }");
  EXPECT_EQ(empty.to_string_with_I(false), "{ qbit_totql = 1, paulis = [ ], coefs = [ ] }");
  // A negative imaginary part brings its own minus sign, so the text is "1 -2j", without the plus
  // seen in "1 + 0j".
  EXPECT_EQ(texts({"Y0"}, {cd(1, -2)}).to_string_without_I(false),
            "{ qbit_total = 1, pauli_with_coef_s = { 'Y0 ':1 -2j, } }");

  // Adding Z5 raises the operator's highest index but leaves the older term at its own width, so
  // 'X' prints as one letter until set_max_qbit_idx pads it.
  PauliOperator uneven = texts({"X0"}, {1}) + PauliTerm("Z5", 1);
  EXPECT_EQ(uneven.to_string_with_I(false),
            "{ qbit_totql = 6, paulis = [ 'X', 'IIIIIZ', ], coefs = [ 1 + 0j, 1 + 0j, ] }");
  uneven.set_max_qbit_idx(5);
  EXPECT_EQ(uneven.to_string_with_I(false),
            "{ qbit_totql = 6, paulis = [ 'XIIIII', 'IIIIIZ', ], coefs = [ 1 + 0j, 1 + 0j, ] }");
}

TEST(PauliOperator, PreviousVersionForm) {
  const auto form = texts({"X0", "Z2"}, {1, cd(0, -1)}).korvo2_QHamiltonian();
  ASSERT_EQ(form.size(), 2u);
  // The map has an entry for each qubit up to the operator's highest, with 'I' where the term has
  // no letter.
  EXPECT_EQ(form[0].first, (std::map<size_t, char>{{0, 'X'}, {1, 'I'}, {2, 'I'}}));
  EXPECT_EQ(form[0].second, cd(1, 0));
  EXPECT_EQ(form[1].first, (std::map<size_t, char>{{0, 'I'}, {1, 'I'}, {2, 'Z'}}));
  EXPECT_EQ(form[1].second, cd(0, -1));
}

TEST(Hamiltonian, WrapsOneOperator) {
  EXPECT_TRUE(Hamiltonian().paulis().terms().empty());
  const PauliOperator source = texts({"X0 Z1", "Y1"}, {1, 2});
  Hamiltonian h(source);
  EXPECT_TRUE(h.paulis() == source);
  // This is a reference to the operator held inside h, so the multiplication below shows through
  // it, while source, which was copied, keeps its coefficient.
  const PauliOperator& view = h.paulis();
  h.update_by_multiply(2.0);
  EXPECT_EQ(view.terms().begin()->second.get_coef(), cd(2, 0));
  EXPECT_EQ(source.terms().begin()->second.get_coef(), cd(1, 0));
  EXPECT_TRUE(h * cd(0, 3) == cd(0, 3) * h);
  EXPECT_EQ(h.to_string_with_I(true), h.paulis().to_string_with_I(true));
  EXPECT_EQ(h.to_string_without_I(false), h.paulis().to_string_without_I(false));
  EXPECT_EQ(h.korvo2_QHamiltonian(), h.paulis().korvo2_QHamiltonian());
}

TEST(Hamiltonian, ForwardsConstructorsAndAlgebra) {
  using Strings = std::vector<std::string>;
  using Coefs = std::vector<cd>;
  const Hamiltonian a(Strings{"X0", "Z1"}, Coefs{1, 2});
  // Read from the end, "ZX" puts X on qubit 0 and Z on qubit 1, with coefficient i.
  const Hamiltonian b(Strings{"ZX"}, Coefs{cd(0, 1)}, true);
  const PauliOperator pa = texts({"X0", "Z1"}, {1, 2});
  const PauliOperator pb(Strings{"ZX"}, Coefs{cd(0, 1)}, true);
  EXPECT_TRUE((a + b).paulis() == pa + pb);
  EXPECT_TRUE((a - b).paulis() == pa - pb);
  EXPECT_TRUE((a * b).paulis() == pa * pb);
  EXPECT_TRUE((a / cd(0, 2)).paulis() == pa / cd(0, 2));
  EXPECT_TRUE((a ^ 2).paulis() == (pa ^ 2ul));
  Hamiltonian c(a);
  PauliOperator pc(pa);
  EXPECT_TRUE((c ^ b).paulis() == (pc ^ pb));
  c += b;
  c -= a;
  EXPECT_TRUE(c == b);
  c *= a;
  // The order matters because Pauli letters do not commute: c held b, so the result is b times a.
  EXPECT_TRUE(c.paulis() == pb * pa);
  // The update calls return the object itself, so they can be chained. Adding a and subtracting it
  // again must leave just the halved product.
  c.update_by_divide(2.0).update_by_add(a).update_by_sub(a);
  EXPECT_TRUE(c.paulis() == (pb * pa) / 2.0);
  // Division by zero is refused through the wrapper as well, with the same exception type as for
  // the operator.
  EXPECT_THROW(c.update_by_divide(0.0), std::runtime_error);
  EXPECT_TRUE(Hamiltonian(std::string("Y")).paulis() == PauliOperator(std::string("Y")));
  EXPECT_TRUE(Hamiltonian(std::unordered_map<std::string, cd>{{"X1", 1}}).paulis() == texts({"X1"}, {1}));
  EXPECT_TRUE(Hamiltonian(std::vector<PauliOperator::LetterString>{{"Z", {2}, 1}}).paulis() == texts({"Z2"}, {1}));
  EXPECT_THROW(Hamiltonian(Strings{"X0"}, Coefs{}), std::invalid_argument);
}
