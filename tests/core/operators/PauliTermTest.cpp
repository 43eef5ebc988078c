/*
 * Checks how one Pauli string with a complex coefficient is built, multiplied, tensored, compared
 * and printed. Terms are built letter by letter with push_back or parsed from text, then read back
 * as a letter map, a coefficient, a highest qubit index and packed key words. Expected values are
 * worked by hand, except that products and tensor products are also compared with dense matrices.
 * Refusals are matched by exception type and often by exact message, and several tests then
 * confirm that the term kept its former state. Each test builds its own terms, so none depends on
 * another having run.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "OperatorTestSupport.h"
#include "Operators/PauliTerm.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::HamiltonianPauli;
using namespace operator_test;

namespace {

// The rule, then the remedy with the term as given.
std::string missing_index_text(const std::string& term) {
  // The whole message is compared character for character, so its spelling, tabs and line breaks
  // must stay identical to what the constructor throws.
  return std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
         "\t<Requstment>korvo2 style construst function request that there must be integer chars as pauli's qbit "
         "idx in input string.Like \"X0 Z1\" \n" +
         "\t<Problem>Here,some pauli without their qbit idx.\n" +
         "\t<Remedy>Write each letter with its qubit number and separate the letters with a space: \"Z0 Z1\", not "
         "\"Z0Z1\". Here, the term is \"" + term + "\".\n";
}

std::string bad_letter_text(const std::string& given) {
  return std::string("\nError.\n") + "\t<Code Pos>BasePauli\n" +
         "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" + "\t<Problem>Here,the char is " + given +
         "\n";
}

std::map<size_t, std::string> letters_of(const PauliTerm& term) {
  std::map<size_t, std::string> out;
  for (const auto& [qubit, letter] : term.get_paulis()) out[qubit] = letter.to_string();
  return out;
}

// For coefficients that went through complex multiplication, where rounding may disturb the last
// bits; the bound is absolute, not relative to size.
bool near(cd a, cd b) { return std::abs(a - b) < 1e-12; }

}  // namespace

// Letters landing on one qubit are multiplied in call order, and the resulting phase goes into the
// coefficient: X then Y gives XY = iZ, so Z remains and the coefficient becomes i.
TEST(PauliTerm, PushBackMultipliesLettersOnOneQubit) {
  PauliTerm term;
  term.push_back('X', 0);
  term.push_back('Y', 0);
  EXPECT_EQ(letters_of(term), (std::map<size_t, std::string>{{0, "Z"}}));
  EXPECT_EQ(term.get_coef(), cd(0, 1));

  // X times X is the identity with phase 1, so the letter disappears and the coefficient is
  // unchanged.
  PauliTerm cancelled;
  cancelled.push_back('X', 0);
  cancelled.push_back('X', 0);
  EXPECT_TRUE(cancelled.get_paulis().empty());
  EXPECT_EQ(cancelled.get_coef(), cd(1, 0));

  // An identity stores no letter but still raises the highest index, and with it the width of the
  // key.
  PauliTerm identity;
  identity.push_back('I', 7);
  EXPECT_TRUE(identity.get_paulis().empty());
  EXPECT_EQ(identity.get_max_qbit_idx(), 7u);
  EXPECT_EQ(identity.get_key().m_word_count, 1u);
  // A letter takes two bits, so a 64-bit word holds 32 qubits: index 7 fits in the first word,
  // index 40 needs a second.
  identity.push_back('I', 40);
  EXPECT_EQ(identity.get_key().m_word_count, 2u);

  // The coefficient passed along with a letter multiplies the one the term already has, here 1
  // times 2i.
  PauliTerm scaled;
  scaled.push_back(2, BasePauli(std::string("Z")), cd(0, 2));
  EXPECT_EQ(scaled.get_coef(), cd(0, 2));
  EXPECT_EQ(letters_of(scaled), (std::map<size_t, std::string>{{2, "Z"}}));
}

TEST(PauliTerm, BlankAndCommaAreIgnoredOtherCharactersRefused) {
  PauliTerm term;
  // The ignored characters must leave the index alone too: 5 is passed, yet the maximum stays 0.
  term.push_back(',', 5);
  term.push_back(' ', 5);
  EXPECT_EQ(term.get_max_qbit_idx(), 0u);
  term.push_back('X', 1);
  const std::string expected = std::string("\nError: ") + "\t<Code Pos> : PauliOperator PauliOperator\n" +
                               "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' will "
                               "ignore.\n" +
                               "\t<Problem>:Here, exist invalid char:q\n";
  // The refused character must not disturb the X already stored on qubit 1.
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { term.push_back('q', 0); }), expected);
  EXPECT_EQ(letters_of(term), (std::map<size_t, std::string>{{1, "X"}}));
}

TEST(PauliTerm, TextFormsThatAreAccepted) {
  struct Case {
    std::string text;
    std::map<size_t, std::string> letters;
    // The factor that multiplying the letters contributes; the test multiplies it by the
    // coefficient given to the constructor.
    cd phase;
    size_t max;
  };
  // A letter followed by a blank instead of a number is read as qubit 0, as "X Z1" shows. Repeated
  // qubits multiply from left to right, so "X0 Y0" and "Y0 X0" differ in sign.
  const Case cases[] = {
      {"X0 Z1", {{0, "X"}, {1, "Z"}}, 1, 1},
      {"  X0   Z1  ", {{0, "X"}, {1, "Z"}}, 1, 1},
      {"X0 Z1 Y12", {{0, "X"}, {1, "Z"}, {12, "Y"}}, 1, 12},
      {"X Z1", {{0, "X"}, {1, "Z"}}, 1, 1},
      {"X0 X0", {}, 1, 0},
      {"X0 Y0", {{0, "Z"}}, cd(0, 1), 0},
      {"Y0 X0", {{0, "Z"}}, cd(0, -1), 0},
      {"Z3 Z3", {}, 1, 3},
      {"I5", {}, 1, 5},
      {"X007", {{7, "X"}}, 1, 7},
      {"X4095", {{4095, "X"}}, 1, 4095},
      {"", {}, 1, 0},
      {"   ", {}, 1, 0},
  };
  const cd c(0.5, -2);
  for (const Case& k : cases) {
    const PauliTerm term(k.text, c);
    EXPECT_EQ(letters_of(term), k.letters) << k.text;
    // For "X0 Y0" the phase i turns 0.5 - 2i into 2 + 0.5i.
    EXPECT_TRUE(near(term.get_coef(), c * k.phase)) << k.text;
    EXPECT_EQ(term.get_max_qbit_idx(), k.max) << k.text;
  }
  // Empty text gives a key with no words at all, unlike the default constructor, whose key has one
  // zero word.
  EXPECT_TRUE(PauliTerm("", 1).get_key().m_words.empty());
  const PauliTerm zz("Z3 Z3", 1);
  // Cancelled letters leave their zero bits behind, so the key keeps its word and its highest
  // index.
  EXPECT_EQ(zz.get_key().m_words, std::vector<uint64_t>({0}));
  EXPECT_EQ(zz.get_key().m_max_idx, 3u);
  // The two-bit codes are X = 1, Y = 2 and Z = 3, with qubit 0 in the lowest bits: Y0 Z1 packs to
  // 2 + (3 << 2) = 14.
  const PauliTerm yz("Y0 Z1", 2);
  EXPECT_EQ(yz.get_key().m_words, std::vector<uint64_t>({14}));
}

TEST(PauliTerm, TextFormsThatAreRefused) {
  // Only a blank separates letters here: the comma that push_back ignores is refused, and so is a
  // tab. Anything other than digits after a letter, such as a minus sign, gets the same message
  // quoting the full text.
  for (const std::string text : {"XZ1", "X0,Z1", "X0Z1", "X0 Z1a", "X-1", "X0\tZ1"}) {
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { PauliTerm t(text, 1); }), missing_index_text(text)) << text;
  }
  // A wrong character where a letter belongs gets a different message that names just that
  // character; lower case counts as wrong.
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([] { PauliTerm t("x0", 1); }), bad_letter_text("x"));
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([] { PauliTerm t("10", 1); }), bad_letter_text("1"));
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([] { PauliTerm t("X0 Q2", 1); }), bad_letter_text("Q"));
}

TEST(PauliTerm, HugeQubitIndicesAreRefusedWithoutAllocating) {
  const std::string expected = std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
                               "\t<Requirement>qubit index must be below 4096.\n" +
                               "\t<Problem>Here,the qubit index is 4000000000.\n";
  EXPECT_EQ(reference::error_text_of<std::out_of_range>([] { PauliTerm t("X4000000000", 1); }), expected);
  for (const std::string text : {"X4096", "Z0 Y99999999999999999999999999", "I18446744073709551617"}) {
    EXPECT_THROW(PauliTerm(text, 1), std::out_of_range) << text;
  }
  PauliTerm term;
  EXPECT_THROW(term.push_back('X', pauli_qubit_limit), std::out_of_range);
  // With the largest size_t, adding one before comparing would wrap to 0 and let the index
  // through.
  EXPECT_THROW(term.push_back(size_t(-1), BasePauli(1), 1), std::out_of_range);
  EXPECT_THROW(PauliTerm(BasePauli::PAULI_X, pauli_qubit_limit, 1), std::out_of_range);
  // The failed calls must leave neither a raised maximum nor a widened key.
  EXPECT_EQ(term.get_max_qbit_idx(), 0u);
  EXPECT_EQ(term.get_key().m_word_count, 1u);
}

TEST(PauliTerm, ConstructorsStartAsTheirTableSays) {
  const PauliTerm plain;
  EXPECT_EQ(plain.get_coef(), cd(1, 0));
  EXPECT_EQ(plain.get_key().m_words, std::vector<uint64_t>({0}));
  EXPECT_EQ(PauliTerm(cd(2, 1)).get_coef(), cd(2, 1));
  const PauliTerm typed(BasePauli::PAULI_Y, 33, cd(3, 0));
  EXPECT_EQ(letters_of(typed), (std::map<size_t, std::string>{{33, "Y"}}));
  EXPECT_EQ(typed.get_coef(), cd(3, 0));
  EXPECT_EQ(typed.get_max_qbit_idx(), 33u);
  // Qubit 33 is the second place in the second word, so Y is stored as 2 << 2 = 8.
  EXPECT_EQ(typed.get_key().m_words, std::vector<uint64_t>({0, 8}));
  const PauliTerm identity(BasePauli::PAULI_I, 2, cd(1, 0));
  EXPECT_TRUE(identity.get_paulis().empty());
  EXPECT_EQ(identity.get_max_qbit_idx(), 2u);
}

TEST(PauliTerm, OneLetterConstructor) {
  const PauliTerm x(std::string("X"));
  EXPECT_EQ(letters_of(x), (std::map<size_t, std::string>{{0, "X"}}));
  EXPECT_EQ(PauliTerm(std::string("I")).get_paulis().size(), 0u);
  const std::string too_long = std::string("\nError.\n") + "\t<Code Pos>PauliTerm\n" +
                               "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                               "\t<Problem>Here,the input contains more than a char\n";
  // The length is judged before the letter, and the empty string fails that test with the same
  // message as longer ones.
  for (const std::string text : {"X0", "XZ", ""}) {
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { PauliTerm t(text); }), too_long) << text;
  }
  // Blank and comma are refused by this constructor although push_back skips them.
  for (const std::string text : {"Q", " ", ","}) {
    const std::string invalid = std::string("\nError.\n") + "\t<Code Pos>PauliOperator\n" +
                                "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                                "\t<Problem>Here,the input contains the invalid char:" + text + "\n";
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { PauliTerm t(text); }), invalid) << text;
  }
}

TEST(PauliTerm, MaximumCanOnlyRise) {
  PauliTerm term("X2", 1);
  // Setting the current value again is accepted; only a smaller one is refused.
  term.set_max_qbit_idx(2);
  term.set_max_qbit_idx(5);
  EXPECT_EQ(term.get_max_qbit_idx(), 5u);
  const std::string expected = std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                               "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                               "\t<Problem> Here new max_qbit_idx small than old.\n";
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { term.set_max_qbit_idx(4); }), expected);
  EXPECT_EQ(term.get_max_qbit_idx(), 5u);
  // Passing the limit raises out_of_range rather than the runtime_error for lowering, and again
  // the old maximum stays.
  EXPECT_THROW(term.set_max_qbit_idx(pauli_qubit_limit), std::out_of_range);
  EXPECT_EQ(term.get_max_qbit_idx(), 5u);
}

TEST(PauliTerm, ProductsMatchMatrixProducts) {
  const auto chosen = random_terms(3, 24, 11);
  // Neighbours are paired as (0, 1), (2, 3) and so on, so each random term is used at most once.
  for (size_t i = 0; i + 1 < chosen.size(); i += 2) {
    PauliTerm a(chosen[i].coef), b(chosen[i + 1].coef);
    for (size_t q = 0; q < 3; ++q) {
      a.push_back(chosen[i].letters[q], q);
      b.push_back(chosen[i + 1].letters[q], q);
    }
    const Matrix expected = (chosen[i].coef * string_matrix(chosen[i].letters)) *
                            (chosen[i + 1].coef * string_matrix(chosen[i + 1].letters));
    EXPECT_LT((term_matrix(a * b, 3) - expected).norm(), 1e-12);
    PauliTerm in_place(a);
    in_place.update_by_multiply(b);
    EXPECT_LT((term_matrix(in_place, 3) - expected).norm(), 1e-12);
  }
}

TEST(PauliTerm, ProductExamples) {
  const PauliTerm a("X0", 2), b("Y0 Z1", 3);
  // X and Y anticommute, so swapping the factors flips the sign: 2 * 3 * i against 2 * 3 * -i.
  const PauliTerm ab = a * b, ba = b * a;
  EXPECT_EQ(letters_of(ab), (std::map<size_t, std::string>{{0, "Z"}, {1, "Z"}}));
  EXPECT_TRUE(near(ab.get_coef(), cd(0, 6)));
  EXPECT_TRUE(near(ba.get_coef(), cd(0, -6)));
  EXPECT_EQ((a * cd(0, 1)).get_coef(), cd(0, 2));
  PauliTerm self("X0 Y1", 3);
  // The argument is the very object being overwritten, so the update must not read letters it has
  // already changed. Each letter squares to the identity, leaving 3 * 3 = 9.
  self.update_by_multiply(self);
  EXPECT_TRUE(self.get_paulis().empty());
  EXPECT_EQ(self.get_coef(), cd(9, 0));
}

TEST(PauliTerm, TensorPowersAndProducts) {
  const PauliTerm x("X0", cd(0, 2));
  // The number counts doublings, not copies: 1 joins the term to itself once, and the coefficient
  // becomes (2i)^2 = -4.
  const PauliTerm x1 = x ^ 1;
  EXPECT_EQ(letters_of(x1), (std::map<size_t, std::string>{{0, "X"}, {1, "X"}}));
  EXPECT_TRUE(near(x1.get_coef(), cd(-4, 0)));
  // Two doublings give four copies on qubits 0 to 3 and (-4)^2 = 16.
  const PauliTerm x2 = x ^ 2;
  EXPECT_EQ(letters_of(x2).size(), 4u);
  EXPECT_EQ(x2.get_max_qbit_idx(), 3u);
  EXPECT_TRUE(near(x2.get_coef(), cd(16, 0)));
  EXPECT_TRUE((x ^ 0).is_equal_with(x));

  PauliTerm padded("X0", 1);
  padded.set_max_qbit_idx(1);
  // The right operand is shifted by the left one's highest index plus one, not by its last letter:
  // with the maximum at 1, Z0 lands on qubit 2.
  const PauliTerm joined = padded ^ PauliTerm("Z0", 2);
  EXPECT_EQ(letters_of(joined), (std::map<size_t, std::string>{{0, "X"}, {2, "Z"}}));
  EXPECT_EQ(joined.get_max_qbit_idx(), 2u);
  EXPECT_EQ(joined.get_coef(), cd(2, 0));

  PauliTerm self("Y0 I1", 1);
  // Tensoring with itself needs the shift and letters as they were before the update; the trailing
  // I1 makes the shift 2.
  self.update_by_tensor(self);
  EXPECT_EQ(letters_of(self), (std::map<size_t, std::string>{{0, "Y"}, {2, "Y"}}));
  EXPECT_EQ(self.get_max_qbit_idx(), 3u);
}

TEST(PauliTerm, TensorProductMatchesKronecker) {
  const auto chosen = random_terms(2, 10, 5);
  for (size_t i = 0; i + 1 < chosen.size(); i += 2) {
    PauliTerm a(chosen[i].coef), b(chosen[i + 1].coef);
    for (size_t q = 0; q < 2; ++q) {
      a.push_back(chosen[i].letters[q], q);
      b.push_back(chosen[i + 1].letters[q], q);
    }
    // Qubit 0 is the least significant, so the left operand, which keeps the low qubits, is the
    // second Kronecker factor.
    const Matrix expected = reference::kron(chosen[i + 1].coef * string_matrix(chosen[i + 1].letters),
                                            chosen[i].coef * string_matrix(chosen[i].letters));
    EXPECT_LT((term_matrix(a ^ b, 4) - expected).norm(), 1e-12);
  }
}

TEST(PauliTerm, TensorBeyondTheQubitLimitIsRefusedUnchanged) {
  PauliTerm wide("X2047", 1);
  // 2048 qubits doubled fill the limit exactly, ending at index 4095.
  EXPECT_EQ((wide ^ 1).get_max_qbit_idx(), 4095u);
  PauliTerm wider("X2048", 1);
  // 2049 qubits doubled would need 4098.
  EXPECT_THROW(wider.update_by_tensor(1), std::out_of_range);
  // A huge number of doublings must be refused too, not wrap round to a small width.
  EXPECT_THROW(wider.update_by_tensor(size_t(-1)), std::out_of_range);
  EXPECT_EQ(wider.get_max_qbit_idx(), 2048u);
  EXPECT_EQ(wider.get_paulis().size(), 1u);
  // 2049 + 2048 qubits is one more than the limit allows.
  EXPECT_THROW(wider.update_by_tensor(wide), std::out_of_range);
  EXPECT_EQ(wider.get_max_qbit_idx(), 2048u);
}

TEST(PauliTerm, EqualityToleratesSmallCoefficientDifferences) {
  EXPECT_TRUE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0", 1.00005)));
  EXPECT_TRUE(PauliTerm("X0", cd(0, 1)).is_equal_with(PauliTerm("X0", cd(0, 1.00009))));
  // The tolerance lies between 0.00009, accepted above, and 0.0002, refused here.
  EXPECT_FALSE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0", 1.0002)));
  EXPECT_FALSE(PauliTerm("X0", 1).is_equal_with(PauliTerm("Y0", 1)));
  // Identity letters never distinguish two strings, wherever they were written.
  EXPECT_TRUE(PauliTerm().is_equal_with(PauliTerm("", 1)));
  // The keys differ in length, one word against two, so the extra zero word must count as nothing.
  EXPECT_TRUE(PauliTerm("X0", 1).is_equal_with(PauliTerm("X0 I40", 1)));
}

TEST(PauliTerm, TextForms) {
  const PauliTerm plain;
  EXPECT_EQ(plain.to_string_with_I(false), "coef = 1 + 0j, order = AB_is_A0_B1,  paulis = I\n");
  EXPECT_EQ(plain.to_string_without_I(false), "coef = 1 + 0j,  paulis = \n");

  const PauliTerm xz("X0 Z2", 1);
  EXPECT_EQ(xz.paulis_str("", true, false), "XIZ");
  EXPECT_EQ(xz.paulis_str("", true, true), "ZIX");
  EXPECT_EQ(xz.paulis_str("", false, false), "X0 Z2 ");
  EXPECT_EQ(xz.paulis_str("", false, true), "Z2 X0 ");
  EXPECT_EQ(xz.to_string_with_I(false), "coef = 1 + 0j, order = AB_is_A0_B1,  paulis = XIZ\n");
  EXPECT_EQ(xz.to_string_with_I(true), "coef = 1 + 0j, order = AB_is_A1_B0,  paulis = ZIX\n");
  EXPECT_EQ(xz.to_string_without_I(true), "coef = 1 + 0j,  paulis = Z2 X0 \n");

  EXPECT_EQ(PauliTerm(cd(1, 0)).coef_str(""), "1 + 0j");
  // A negative imaginary part brings its own sign, so no plus and no second space are written.
  EXPECT_EQ(PauliTerm(cd(0.5, -0.25)).coef_str(""), "0.5 -0.25j");
  EXPECT_EQ(PauliTerm(cd(0, 2)).coef_str("c="), "c=0 + 2j");
  EXPECT_EQ(PauliTerm(cd(1.0 / 3, 1e-7)).coef_str(""), "0.333333 + 1e-07j");
}
