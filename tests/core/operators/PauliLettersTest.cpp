/*
 * Checks the building blocks under Pauli operators: single letters with their product phases, the
 * packed key of a Pauli string, and the tree that maps word sequences to numbers. Letters are
 * numbered 0 to 3, KeyType packs those numbers at two bits per qubit into 64-bit words, and
 * SequenceTree stores data under such word sequences or under keys directly. The tree keeps state
 * between calls: a successful find leaves its data for get_result, and set_data fills the place
 * chosen by an earlier find_or_insert call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "OperatorTestSupport.h"
#include "Operators/PauliKey.h"
#include "Operators/SequenceTree.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::HamiltonianPauli;
using operator_test::cd;

namespace {

// The index into this text is the letter's type number, so the order must stay in step with
// BasePauli's numbering.
const char letters[] = "IXYZ";

std::string bad_letter_text(const std::string& given) {
  return std::string("\nError.\n") + "\t<Code Pos>BasePauli\n" +
         "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" + "\t<Problem>Here,the char is " + given +
         "\n";
}

}  // namespace

TEST(BasePauli, ProductTableAgreesWithMatrixProducts) {
  for (int left = 0; left < 4; ++left) {
    for (int right = 0; right < 4; ++right) {
      cd phase(1, 0);
      const BasePauli product = BasePauli(left).multiply(BasePauli(right), phase);
      const reference::Matrix expected = reference::pauli(letters[left]) * reference::pauli(letters[right]);
      // The table splits a matrix product into a phase and one letter; multiplying them back
      // together must give left times right, in that order.
      const reference::Matrix got = phase * reference::pauli(letters[product.m_type]);
      EXPECT_LT((expected - got).norm(), 1e-15) << letters[left] << letters[right];
    }
  }
}

TEST(BasePauli, TableHoldsExactPhasesAndLetters) {
  struct Row {
    char left, right, product;
    cd phase;
  };
  const Row rows[] = {
      {'X', 'Y', 'Z', cd(0, 1)},  {'Y', 'X', 'Z', cd(0, -1)}, {'Z', 'X', 'Y', cd(0, 1)},
      {'X', 'Z', 'Y', cd(0, -1)}, {'Y', 'Z', 'X', cd(0, 1)},  {'Z', 'Y', 'X', cd(0, -1)},
      {'I', 'Y', 'Y', cd(1, 0)},  {'Y', 'I', 'Y', cd(1, 0)},  {'Z', 'Z', 'I', cd(1, 0)},
  };
  for (const Row& row : rows) {
    cd phase(1, 0);
    const BasePauli product = BasePauli(std::string(1, row.left)).multiply(BasePauli(std::string(1, row.right)), phase);
    EXPECT_EQ(product.to_string(), std::string(1, row.product));
    EXPECT_EQ(phase, row.phase) << row.left << row.right;
  }
  // The product's type is the exclusive or of the two types: X (1) with Y (2) gives Z (3), and
  // equal letters give I (0).
  const int types[16] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 0, 1, 3, 2, 1, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(BasePauli::m_mul_type_result_table[i], types[i]);
    const cd c = BasePauli::m_mul_coef_result_table[i];
    // Zero parts are +0.0, so printed phases never show "-0".
    EXPECT_FALSE(c.real() == 0 && std::signbit(c.real())) << i;
    EXPECT_FALSE(c.imag() == 0 && std::signbit(c.imag())) << i;
  }
}

TEST(BasePauli, MultiplyKeepsLeftUpdateReplacesItPhasesAccumulate) {
  BasePauli x(std::string("X"));
  cd phase(1, 0);
  const BasePauli z = x.multiply(BasePauli(std::string("Y")), phase);
  EXPECT_TRUE(x.is_X());
  EXPECT_TRUE(z.is_Z());
  // multiply left x as X, so this is X times Y once more. Its phase i is multiplied onto the i
  // already held, giving i * i = -1.
  x.update_by_multiply(BasePauli(std::string("Y")), phase);
  EXPECT_TRUE(x.is_Z());
  EXPECT_EQ(phase, cd(-1, 0));
}

TEST(BasePauli, TextConstructorAcceptsOnlyTheFourLetters) {
  // Going through std::string drops the terminating null character, which a loop over the array
  // itself would visit as a fifth letter.
  for (char c : std::string(letters)) EXPECT_EQ(BasePauli(std::string(1, c)).to_string(), std::string(1, c));
  for (const std::string bad : {"x", "XX", "", " X", "1"}) {
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { BasePauli p(bad); }), bad_letter_text(bad));
  }
}

TEST(BasePauli, TypeNumberOutsideTheLettersIsRefused) {
  EXPECT_TRUE(BasePauli().is_I());
  EXPECT_TRUE(BasePauli(3).is_Z());
  for (int bad : {-1, 4, 100}) EXPECT_THROW(BasePauli p(bad), std::out_of_range);
}

TEST(KeyType, WordsFollowTwoBitsPerQubit) {
  KeyType key;
  EXPECT_TRUE(key.m_words.empty());
  key.insert(0, 1);
  key.insert(1, 3);
  // Qubit 0 holds 1 and qubit 1 holds 3 two bits higher: 1 + 3 * 4 = 13.
  EXPECT_EQ(key.m_words, std::vector<uint64_t>({13}));

  KeyType high;
  high.insert(33, 2);
  // Each word covers 32 qubits, so qubit 33 is the second slot of word 1, giving 2 * 4 = 8 there
  // and a zero word before it.
  EXPECT_EQ(high.m_words, std::vector<uint64_t>({0, 8}));

  KeyType grow;
  grow.insert(40, 1);
  EXPECT_EQ(grow.m_words.size(), 2u);
  EXPECT_EQ(grow.m_words[0], 0u);
  EXPECT_EQ(grow.m_word_count, 2u);
  EXPECT_EQ(grow.m_max_idx, 40u);
  grow.insert(3, 2);
  // Inserting at a lower qubit must not pull the highest index back down.
  EXPECT_EQ(grow.m_max_idx, 40u);
}

TEST(KeyType, ClearingALetterKeepsTheWordButNotTheDifference) {
  KeyType cleared;
  cleared.insert(5, 1);
  // Writing type 0 clears the two bits but leaves the word in place, so the key has one zero word
  // rather than none.
  cleared.insert(5, 0);
  EXPECT_EQ(cleared.m_words, std::vector<uint64_t>({0}));

  KeyType low, once_high;
  low.insert(0, 1);
  once_high.insert(0, 1);
  once_high.insert(40, 2);
  once_high.insert(40, 0);
  EXPECT_EQ(once_high.m_words.size(), 2u);
  // Trailing identity words do not make a different string.
  EXPECT_TRUE(low.is_equal_with(once_high));
  EXPECT_TRUE(once_high.is_equal_with(low));
  KeyType other;
  other.insert(0, 2);
  EXPECT_FALSE(low.is_equal_with(other));
  EXPECT_TRUE(KeyType().is_equal_with(cleared));
}

TEST(KeyType, PauliStringsListEveryQubitUpToTheHighest) {
  KeyType key;
  key.insert(0, 1);
  key.insert(2, 3);
  // The entries are type numbers as text, and qubit 1, never inserted, is listed as "0".
  EXPECT_EQ(key.to_pauli_strs(), std::vector<std::string>({"1", "0", "3"}));
  EXPECT_TRUE(KeyType().to_pauli_strs().empty());
}

TEST(KeyType, RefusesQubitsBeyondTheLimitAndBadTypes) {
  KeyType key;
  EXPECT_NO_THROW(key.insert(pauli_qubit_limit - 1, 1));
  EXPECT_EQ(key.m_words.size(), pauli_qubit_limit / 32);
  KeyType fresh;
  EXPECT_THROW(fresh.insert(pauli_qubit_limit, 1), std::out_of_range);
  EXPECT_THROW(fresh.insert(4000000000ull, 1), std::out_of_range);
  // Refused inserts must leave the key without words. Growing first for qubit 4000000000 would ask
  // for 125 million words, about 1 GB.
  EXPECT_TRUE(fresh.m_words.empty());
  // Two bits hold 0 to 3, so a type of 4 would spill into the next qubit's bits.
  EXPECT_THROW(fresh.insert(0, 4), std::out_of_range);
  EXPECT_THROW(fresh.insert(0, -1), std::out_of_range);
}

TEST(SequenceTree, StoresFindsAndUnmarks) {
  SequenceTree tree;
  tree.insert({13, 8}, 7);
  ASSERT_TRUE(tree.find(SequenceTree::Sequence{13, 8}));
  EXPECT_EQ(tree.get_result(), 7u);
  // The walk for {13} ends on a node that lies on the path to {13, 8} but carries no data, so a
  // prefix does not count as stored.
  EXPECT_FALSE(tree.find(SequenceTree::Sequence{13}));
  EXPECT_FALSE(tree.find(SequenceTree::Sequence{13, 8, 1}));
  tree.delete_without_free_node({13, 8});
  EXPECT_FALSE(tree.find(SequenceTree::Sequence{13, 8}));
  // Deleting took away the mark, so the sequence counts as new. The false return tells the caller
  // to supply the data with set_data.
  EXPECT_FALSE(tree.find_or_insert_without_data({13, 8}));
  tree.set_data(9);
  ASSERT_TRUE(tree.find(SequenceTree::Sequence{13, 8}));
  EXPECT_EQ(tree.get_result(), 9u);
  EXPECT_TRUE(tree.find_or_insert_without_data({13, 8}));
  EXPECT_EQ(tree.get_result(), 9u);
  tree.delete_without_free_node({1, 2, 3});  // absent: nothing happens
  EXPECT_TRUE(tree.find(SequenceTree::Sequence{13, 8}));
}

TEST(SequenceTree, IsEqualNeedsEqualLengthsAndBothPresent) {
  SequenceTree tree;
  tree.insert({1}, 1);
  tree.insert({2}, 2);
  tree.insert({1, 2}, 3);
  // Despite its name this does not compare contents: {1} and {2} differ, yet both are stored and
  // have the same length. The result left behind is the second sequence's data.
  EXPECT_TRUE(tree.isEqual({1}, {2}));
  EXPECT_EQ(tree.get_result(), 2u);
  EXPECT_FALSE(tree.isEqual({1}, {1, 2}));
  EXPECT_FALSE(tree.isEqual({1}, {5}));
}

TEST(SequenceTree, KeyFormsIgnoreTrailingIdentityWords) {
  SequenceTree tree;
  KeyType short_key, long_key;
  short_key.insert(0, 1);
  long_key.insert(0, 1);
  // An identity on qubit 70 adds nothing to the string, so both keys must lead to the same entry,
  // and deleting through one removes it for the other.
  long_key.insert(70, 0);
  EXPECT_FALSE(tree.find_or_insert_hash_key_without_val(short_key));
  tree.set_data(4);
  EXPECT_TRUE(tree.find_or_insert_hash_key_without_val(long_key));
  EXPECT_EQ(tree.get_result(), 4u);
  EXPECT_EQ(tree.lookup(long_key), std::optional<size_t>(4));
  tree.delete_hash_key_without_free_node(long_key);
  EXPECT_FALSE(tree.find(short_key));
  EXPECT_EQ(tree.lookup(short_key), std::nullopt);
}

TEST(SequenceTree, CopiesAreIndependentAndHaveNoDataSlot) {
  SequenceTree tree;
  tree.insert({5}, 50);
  EXPECT_FALSE(tree.find_or_insert_without_data({6}));
  tree.set_data(60);
  SequenceTree copy(tree);
  ASSERT_TRUE(copy.find(SequenceTree::Sequence{6}));
  EXPECT_EQ(copy.get_result(), 60u);
  // The copy has the stored entries but not the place remembered from find_or_insert in the
  // source, so there is nothing for set_data to fill.
  EXPECT_THROW(copy.set_data(1), std::logic_error);
  copy.delete_without_free_node({5});
  EXPECT_TRUE(tree.find(SequenceTree::Sequence{5}));
  SequenceTree assigned;
  assigned = tree;
  EXPECT_TRUE(assigned.find(SequenceTree::Sequence{5}));
  EXPECT_THROW(assigned.set_data(1), std::logic_error);
  EXPECT_THROW(SequenceTree().set_data(1), std::logic_error);
}

TEST(SequenceTree, PrintsStoredSequencesWithTheirData) {
  SequenceTree tree;
  tree.insert({}, 5);
  tree.insert({13, 8}, 2);
  testing::internal::CaptureStdout();
  tree.printTree();
  // The empty sequence is a valid entry and prints first with an empty key. The inner node for 13
  // alone has no data and is not printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "seq(key):\ndata(val):5\nseq(key):13,8\ndata(val):2\n");
  EXPECT_EQ(tree.sequenceToString({13, 8}), "13,8");
  EXPECT_EQ(tree.sequenceToString({}), "");
}
