/*
 * Multiplies single Pauli letters through lookup tables and stores strings of letters as packed
 * keys. A letter is a code from 0 to 3 for I, X, Y, Z, held in two bits, so a 64-bit word covers
 * 32 qubits. Identity is zero, which lets keys of different lengths compare equal when the extra
 * words hold no letter.
 */
#include "Operators/PauliKey.h"

#include <algorithm>
#include <stdexcept>

#include "OperatorErrors.h"

namespace Korvo3 {

// The index comes as text because a caller may know only that it lies above the limit, not its
// value.
std::string operator_errors::qubit_limit_text(std::string_view code_pos, std::string_view index_text) {
  return text(code_pos, "qubit index must be below " + std::to_string(HamiltonianPauli::pauli_qubit_limit) + ".",
              "Here,the qubit index is " + std::string(index_text) + ".");
}

namespace HamiltonianPauli {

namespace {
constexpr std::complex<double> one{1.0, 0.0};
constexpr std::complex<double> plus_i{0.0, 1.0};
constexpr std::complex<double> minus_i{0.0, -1.0};
// The letters of BasePauli::name, which a program's own static objects may
// need before the library's static initialisation has built that table.
constexpr std::array<const char*, 4> kLetters = {"I", "X", "Y", "Z"};
}  // namespace

// Never destroyed: a thread of the program may still read it while the
// process exits.
const std::array<std::string, 4>& BasePauli::name = *new std::array<std::string, 4>{"I", "X", "Y", "Z"};

// Indexed by left * 4 + right, so order matters: X * Y reads entry 6, i, while Y * X reads entry
// 9, -i.
const std::array<std::complex<double>, 16> BasePauli::m_mul_coef_result_table = {
    one, one,     one,     one,      // I * (I X Y Z)
    one, one,     plus_i,  minus_i,  // X * (I X Y Z)
    one, minus_i, one,     plus_i,   // Y * (I X Y Z)
    one, plus_i,  minus_i, one,      // Z * (I X Y Z)
};

// Each entry is the XOR of the two codes (X * Y is 1 ^ 2 = 3, Z), which is why whole packed words
// can be multiplied by XOR. Changing the codes would break that.
const std::array<int32_t, 16> BasePauli::m_mul_type_result_table = {
    0, 1, 2, 3,  //
    1, 0, 3, 2,  //
    2, 3, 0, 1,  //
    3, 2, 1, 0,  //
};

BasePauli::BasePauli(int type) {
  if (type < PAULI_I || type > PAULI_Z) {
    throw std::out_of_range(operator_errors::text("BasePauli", "pauli type must be 0, 1, 2 or 3",
                                                  "Here,the type is " + std::to_string(type)));
  }
  m_type = static_cast<Type>(type);
}

BasePauli::BasePauli(const std::string& letter) {
  for (int t = PAULI_I; t <= PAULI_Z; ++t) {
    if (letter == kLetters[t]) {
      m_type = static_cast<Type>(t);
      return;
    }
  }
  throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>BasePauli\n" +
                           "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                           "\t<Problem>Here,the char is " + letter + "\n");
}

BasePauli BasePauli::multiply(const BasePauli& other, std::complex<double>& phase) const {
  BasePauli product(*this);
  product.update_by_multiply(other, phase);
  return product;
}

// Multiplies the letter's factor into phase rather than replacing it, so a chain of products
// accumulates; the caller starts it at 1. The index is taken before m_type changes, so other may
// be this same letter.
void BasePauli::update_by_multiply(const BasePauli& other, std::complex<double>& phase) {
  const int index = m_type * 4 + other.m_type;
  phase = m_mul_coef_result_table[index] * phase;
  m_type = static_cast<Type>(m_mul_type_result_table[index]);
}

std::string BasePauli::to_string() const { return kLetters[m_type]; }

void KeyType::insert(size_t pos, int value) {
  if (pos >= pauli_qubit_limit) {
    throw std::out_of_range(operator_errors::qubit_limit_text("KeyType::insert", std::to_string(pos)));
  }
  // A larger value would spill into the neighbouring qubit's two bits.
  if (value < 0 || value > 3) {
    throw std::out_of_range(operator_errors::text("KeyType::insert", "pauli type must be 0, 1, 2 or 3",
                                                  "Here,the type is " + std::to_string(value)));
  }
  if (pos > m_max_idx) m_max_idx = pos;
  // Position 35 lands in word 1 at shift 6.
  const size_t word = pos >> 5;
  const unsigned shift = 2 * (pos & 31);
  const uint64_t bits = static_cast<uint64_t>(value) << shift;
  if (word < m_word_count) {
    // Clears the old letter first, so a repeated position keeps the last value instead of a mix of
    // both.
    m_words[word] = (m_words[word] & ~(uint64_t{3} << shift)) | bits;
    return;
  }
  // Skipped words are filled with zeros, which read as identities, and the new word starts clear,
  // so OR is enough below.
  m_words.resize(word + 1, 0);
  m_word_count = word + 1;
  m_words[word] |= bits;
}

// The span views m_words, so an insert that grows the key invalidates it. A key of identities
// alone gives an empty span.
std::span<const uint64_t> KeyType::significant_words() const {
  size_t used = m_words.size();
  while (used > 0 && m_words[used - 1] == 0) --used;
  return {m_words.data(), used};
}

bool KeyType::is_equal_with(const KeyType& other) const {
  const auto mine = significant_words();
  const auto theirs = other.significant_words();
  return mine.size() == theirs.size() && std::equal(mine.begin(), mine.end(), theirs.begin());
}

// Gives the codes as digits, "0" to "3", from qubit 0 up to m_max_idx, identities included.
std::vector<std::string> KeyType::to_pauli_strs() const {
  std::vector<std::string> out;
  for (uint64_t word : m_words) {
    for (unsigned shift = 0; shift < 64; shift += 2) {
      // Stops partway through a word, whose remaining bits lie past the highest position:
      // m_max_idx 2 gives three entries, not 32.
      if (out.size() == m_max_idx + 1) return out;
      out.push_back(std::to_string((word >> shift) & 3));
    }
  }
  return out;
}

}  // namespace HamiltonianPauli
}  // namespace Korvo3
