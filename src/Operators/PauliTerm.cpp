/*
 * Keeps a Pauli string as packed two-bit letters, 32 qubits to a 64-bit word, beside a complex
 * coefficient and a highest qubit index that may lie beyond the last letter. Single letters enter
 * through push_back, which multiplies them onto the letter already at that qubit. Products of
 * terms go word by word: multiply_phases gives the phase from the old letters, then XOR gives the
 * new ones. Changes to the letters end in forget_letters, because get_paulis may have handed out a
 * map that must go on matching the key. Tensor products push letters past m_max_qbit_idx, so that
 * index decides where the next factor starts.
 */
#include "Operators/PauliTerm.h"

#include <bit>
#include <cmath>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>

#include "CoefficientArithmetic.h"
#include "OperatorErrors.h"
#include "PauliPhases.h"

namespace Korvo3::HamiltonianPauli {

namespace {

constexpr std::complex<double> unit{1.0, 0.0};

// Masks of the X, Y and Z letters of a key word, one bit a qubit (the low
// bit of its two).
struct LetterMasks {
  explicit LetterMasks(uint64_t word) {
    constexpr uint64_t low = 0x5555555555555555ULL;
    // A letter's two bits read 01 for X, 10 for Y and 11 for Z. Shifting the high bits down puts
    // both halves on the same even positions, so they can be compared by mask.
    const uint64_t lo = word & low, hi = (word >> 1) & low;
    x = lo & ~hi;
    y = hi & ~lo;
    z = lo & hi;
  }
  uint64_t x, y, z;
};

// Gives -1 for a character that is no letter, lower case included, and callers test for a negative
// result before using it.
int letter_type(char letter) {
  switch (letter) {
    case 'I': return BasePauli::PAULI_I;
    case 'X': return BasePauli::PAULI_X;
    case 'Y': return BasePauli::PAULI_Y;
    case 'Z': return BasePauli::PAULI_Z;
    default: return -1;
  }
}

}  // namespace

// Other's letters are multiplied, one by one in ascending qubit order, into
// mine: each letter landing on a letter
// multiplies in that pair's phase, then every letter multiplies in 1. With
// both parts of the coefficient finite and nonzero, those products are exact
// quarter turns, so only the count of +i and -i matters; otherwise a zero
// part's sign depends on every step, which are then taken as they come.
std::complex<double> multiply_phases(std::complex<double> coef, std::span<const uint64_t> mine,
                                     std::span<const uint64_t> theirs) {
  const double re = coef.real(), im = coef.imag();
  if (re != 0.0 && im != 0.0 && std::isfinite(re) && std::isfinite(im)) {
    unsigned turns = 0;
    for (size_t w = 0; w < theirs.size(); ++w) {
      if (theirs[w] == 0 || mine[w] == 0) continue;
      const LetterMasks a(mine[w]), b(theirs[w]);
      // X·Y, Y·Z and Z·X each give +i, and the reversed pairs below give -i. The order matters:
      // mine is the left factor.
      const uint64_t plus = (a.x & b.y) | (a.y & b.z) | (a.z & b.x);
      const uint64_t minus = (a.y & b.x) | (a.z & b.y) | (a.x & b.z);
      // -i counts as three quarter turns of +i. The sum matters only modulo 4, so unsigned
      // wraparound would not change it. X times Y on one qubit is one turn, which takes a
      // coefficient (2, 3) to (-3, 2).
      turns += unsigned(std::popcount(plus)) + 3u * unsigned(std::popcount(minus));
    }
    switch (turns % 4) {
      case 1: return {-im, re};
      case 2: return {-re, -im};
      case 3: return {im, -re};
      default: return coef;
    }
  }
  for (size_t w = 0; w < theirs.size(); ++w) {
    for (uint64_t word = theirs[w]; word != 0;) {
      // The lowest set bit of a Y is the high bit of its pair, so the position is rounded down to
      // even to reach the start of the letter.
      const unsigned shift = unsigned(std::countr_zero(word)) & ~1u;
      const uint64_t left = (mine[w] >> shift) & 3, right = (word >> shift) & 3;
      // The table is indexed by left letter times four plus right letter, so X (1) times Y (2)
      // reads entry 6.
      if (left != 0) coef = BasePauli::m_mul_coef_result_table[left * 4 + right] * coef;
      // Multiplying by 1 is not idle here: it turns (-0.0, -1) into (0.0, -1), since -0.0 minus
      // -0.0 is +0.0.
      coef = unit * coef;
      word &= ~(uint64_t{3} << shift);
    }
  }
  return coef;
}

PauliTerm::PauliTerm() { m_key.insert(0, BasePauli::PAULI_I); }

PauliTerm::PauliTerm(std::complex<double> coef) : m_coef(coef) { m_key.insert(0, BasePauli::PAULI_I); }

PauliTerm::PauliTerm(BasePauli::Type type, size_t qubit, std::complex<double> coef) : m_coef(coef) {
  push_back(qubit, BasePauli(type), unit);
}

PauliTerm::PauliTerm(const std::string& letter) {
  m_key.insert(0, BasePauli::PAULI_I);
  if (letter.size() != 1) {
    throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliTerm\n" +
                             "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                             "\t<Problem>Here,the input contains more than a char\n");
  }
  // push_back would silently skip a space or a comma, so it is this check that makes them an error
  // here.
  if (letter_type(letter[0]) < 0) {
    throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliOperator\n" +
                             "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                             "\t<Problem>Here,the input contains the invalid char:" + letter + "\n");
  }
  push_back(letter[0], 0);
}

// Reads a letter, then digits up to the next space, and pushes each letter in text order. A qubit
// named twice therefore multiplies the later letter onto the earlier one, and the phase goes into
// the coefficient. Empty or blank text leaves just the coefficient.
PauliTerm::PauliTerm(const std::string& text, std::complex<double> coef) : m_coef(coef) {
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < length && text[end] != ' ') {
      if (text[end] < '0' || text[end] > '9') {
        throw std::runtime_error(
            std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
            "\t<Requstment>korvo2 style construst function request that there must be integer chars as pauli's "
            "qbit idx in input string.Like \"X0 Z1\" \n" +
            "\t<Problem>Here,some pauli without their qbit idx.\n" +
            "\t<Remedy>Write each letter with its qubit number and separate the letters with a space: \"Z0 Z1\", "
            "not \"Z0Z1\". Here, the term is \"" + text + "\".\n");
      }
      ++end;
    }
    const BasePauli letter(text.substr(i, 1));
    // Saturates at the limit, so that no digit string can wrap around.
    size_t qubit = 0;
    for (size_t d = i + 1; d < end && qubit < pauli_qubit_limit; ++d) qubit = qubit * 10 + size_t(text[d] - '0');
    if (qubit >= pauli_qubit_limit) {
      // The message quotes the digits as written, because the number built above may have stopped
      // partway through them.
      throw std::out_of_range(
          operator_errors::qubit_limit_text("PauliOperator PauliTerm", text.substr(i + 1, end - i - 1)));
    }
    push_back(qubit, letter, unit);
    i = end + 1;
  }
}

// The letter map is not copied; get_paulis builds one for the copy when it is first asked.
PauliTerm::PauliTerm(const PauliTerm& other)
    : m_key(other.m_key), m_coef(other.m_coef), m_max_qbit_idx(other.m_max_qbit_idx) {}

// A term being moved from or changed is read by no other thread, so its map
// needs no exchange. Each term keeps its own map, if it has one.
PauliTerm::PauliTerm(PauliTerm&& other) noexcept
    : m_key(std::move(other.m_key)), m_coef(other.m_coef), m_max_qbit_idx(other.m_max_qbit_idx) {
  // Other may have handed out a reference to its map, so that map is refilled from whatever its
  // key holds after the move.
  other.forget_letters();
}

PauliTerm& PauliTerm::operator=(const PauliTerm& other) {
  if (this == &other) return *this;
  m_key = other.m_key;
  m_coef = other.m_coef;
  m_max_qbit_idx = other.m_max_qbit_idx;
  forget_letters();
  return *this;
}

PauliTerm& PauliTerm::operator=(PauliTerm&& other) noexcept {
  // Without this return the key would be moved onto itself, which can lose its letters.
  if (this == &other) return *this;
  m_key = std::move(other.m_key);
  m_coef = other.m_coef;
  m_max_qbit_idx = other.m_max_qbit_idx;
  forget_letters();
  other.forget_letters();
  return *this;
}

PauliTerm::~PauliTerm() { delete m_letters.load(std::memory_order_relaxed); }

// A map once built lives as long as the term and is refilled in place, so that
// a reference to it follows the letters as it did when the map held them. It
// was made as a modifiable object: the const of the pointer guards readers.
void PauliTerm::forget_letters() {
  auto* letters = const_cast<std::map<size_t, BasePauli>*>(m_letters.load(std::memory_order_relaxed));
  if (letters == nullptr) return;
  letters->clear();
  // Refilling keeps references to the map valid, but iterators into it are invalidated by the
  // clear. The hint at the end makes each insertion cheap as long as qubits arrive in ascending
  // order.
  for_each_letter([&](size_t qubit, BasePauli letter) { letters->emplace_hint(letters->end(), qubit, letter); });
}

// Builds the map on first use, without a lock, so several threads may read one term at once. The
// acquire load pairs with the releasing exchange, so a reader that sees the pointer also sees the
// finished map. The term owns the map, and the reference dies with it.
const std::map<size_t, BasePauli>& PauliTerm::get_paulis() const {
  if (const auto* letters = m_letters.load(std::memory_order_acquire)) return *letters;
  auto built = std::make_unique<std::map<size_t, BasePauli>>();
  for_each_letter([&](size_t qubit, BasePauli letter) { built->emplace_hint(built->end(), qubit, letter); });
  const std::map<size_t, BasePauli>* expected = nullptr;
  // Another thread may have built the same map first: theirs is kept.
  if (m_letters.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *built.release();
  // A failed exchange has stored the winner's pointer in expected, and this thread's own map is
  // freed on return.
  return *expected;
}

bool PauliTerm::is_identity() const {
  for (uint64_t word : m_key.m_words)
    if (word != 0) return false;
  return true;
}

// Returns 0 both for a term without letters and for one whose last letter is on qubit 0, so
// update_by_multiply checks for empty words first. The last significant word must be nonzero. With
// two words and the last equal to 8, the top bit is 3, which gives qubit 32 + 1 = 33.
size_t PauliTerm::highest_letter_qubit() const {
  const auto words = m_key.significant_words();
  if (words.empty()) return 0;
  return (words.size() - 1) * 32 + size_t(63 - std::countl_zero(words.back())) / 2;
}

// Qubit 33 is read from bits 2 and 3 of word 1. A qubit beyond the stored words is no error and
// gives a default BasePauli.
BasePauli PauliTerm::letter_at(size_t qubit) const {
  BasePauli letter;
  if (qubit / 32 < m_key.m_words.size())
    letter.m_type = static_cast<BasePauli::Type>((m_key.m_words[qubit / 32] >> (2 * (qubit % 32))) & 3);
  return letter;
}

// Multiplies one letter onto the qubit from the right. The limit is tested before anything
// changes, so a refused qubit leaves the term as it was. The phase of the two letters reaches the
// coefficient before factor does.
void PauliTerm::push_back(size_t qubit, const BasePauli& letter, std::complex<double> factor) {
  if (qubit >= pauli_qubit_limit) {
    throw std::out_of_range(operator_errors::qubit_limit_text("PauliTerm::push_back", std::to_string(qubit)));
  }
  if (m_max_qbit_idx < qubit) m_max_qbit_idx = qubit;
  BasePauli now = letter_at(qubit);
  // A letter already there takes the product's phase; an empty place none.
  if (!now.is_I())
    now.update_by_multiply(letter, m_coef);
  else
    now = letter;
  m_coef = factor * m_coef;
  m_key.insert(qubit, now.m_type);
  // Once a map exists, each push refills it whole, so long runs of pushes cost more after
  // get_paulis has been called.
  forget_letters();
}

void PauliTerm::push_back(char letter, size_t qubit) {
  if (letter == ' ' || letter == ',') return;
  const int type = letter_type(letter);
  if (type < 0) {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator PauliOperator\n" +
                             "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' will "
                             "ignore.\n" +
                             "\t<Problem>:Here, exist invalid char:" + letter + "\n");
  }
  push_back(qubit, BasePauli(type), unit);
}

// Can only widen the term or leave it alone. The added qubits hold I, yet they shift where a later
// tensor factor begins.
void PauliTerm::set_max_qbit_idx(size_t max_qbit_idx) {
  if (max_qbit_idx < m_max_qbit_idx) {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                             "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                             "\t<Problem> Here new max_qbit_idx small than old.\n");
  }
  check_span(max_qbit_idx, "PauliTerm::set_max_qbit_idx");
  m_max_qbit_idx = max_qbit_idx;
}

// Takes a highest index, not a count, so the largest value accepted is pauli_qubit_limit - 1.
void PauliTerm::check_span(size_t max_qbit_idx, const char* code_pos) const {
  if (max_qbit_idx >= pauli_qubit_limit) {
    throw std::out_of_range(operator_errors::qubit_limit_text(code_pos, std::to_string(max_qbit_idx)));
  }
}

PauliTerm& PauliTerm::update_by_multiply(const std::complex<double>& scalar) {
  m_coef = coef_product(scalar, m_coef);
  return *this;
}

PauliTerm& PauliTerm::update_by_multiply(const PauliTerm& other) {
  // Working from a copy keeps theirs from being a view of the very words changed below.
  if (&other == this) return update_by_multiply(PauliTerm(other));
  m_coef = coef_product(other.m_coef, m_coef);
  const auto theirs = other.m_key.significant_words();
  // An identity contributes its coefficient alone; even a wide one does not widen this term.
  if (theirs.empty()) return *this;
  // Pushing other's letters one by one widens this term to its highest letter.
  const size_t top = other.highest_letter_qubit();
  if (m_max_qbit_idx < top) m_max_qbit_idx = top;
  if (m_key.m_max_idx < top) m_key.m_max_idx = top;
  std::vector<uint64_t>& mine = m_key.m_words;
  if (mine.size() < theirs.size()) mine.resize(theirs.size(), 0);
  m_key.m_word_count = mine.size();
  // The phases depend on the letters before the product, so this must come before the XOR. The
  // resize above guarantees that mine has at least as many words as theirs.
  m_coef = multiply_phases(m_coef, {mine.data(), theirs.size()}, theirs);
  // XOR of the codes is the product letter: X (1) with Y (2) gives Z (3), and equal letters cancel
  // to I (0).
  for (size_t w = 0; w < theirs.size(); ++w) mine[w] ^= theirs[w];
  forget_letters();
  return *this;
}

PauliTerm PauliTerm::operator*(std::complex<double> scalar) const {
  PauliTerm product(*this);
  product.m_coef = coef_product(m_coef, scalar);
  return product;
}

PauliTerm PauliTerm::operator*(const PauliTerm& other) const {
  PauliTerm product(*this);
  product.update_by_multiply(other);
  return product;
}

// Here n counts doublings, not copies: each round appends the whole term to itself and squares the
// coefficient. With n = 2 and coefficient 2 the result has four copies and coefficient 16; n = 0
// changes nothing.
PauliTerm& PauliTerm::update_by_tensor(size_t n) {
  // The whole span is checked before anything changes; it doubles per
  // repetition, so the check ends after a handful of steps.
  size_t span = m_max_qbit_idx + 1;
  for (size_t r = 0; r < n; ++r) {
    span *= 2;
    if (span > pauli_qubit_limit) {
      throw std::out_of_range(operator_errors::qubit_limit_text("PauliTerm::update_by_tensor", "above " +
                                                                std::to_string(pauli_qubit_limit - 1)));
    }
  }
  for (size_t r = 0; r < n; ++r) {
    m_coef = coef_product(m_coef, m_coef);
    // The old top index is held fixed, because push_back raises m_max_qbit_idx while the loop
    // runs.
    const size_t m = m_max_qbit_idx;
    for (size_t j = 0; j <= m; ++j) push_back(m + 1 + j, letter_at(j), unit);
  }
  return *this;
}

PauliTerm PauliTerm::operator^(size_t n) const {
  PauliTerm power(*this);
  power.update_by_tensor(n);
  return power;
}

PauliTerm& PauliTerm::update_by_tensor(const PauliTerm& other) {
  // Without the copy, each push would also raise other's top index, and the loop below would chase
  // its own bound.
  if (&other == this) return update_by_tensor(PauliTerm(other));
  const size_t base = m_max_qbit_idx;
  check_span(base + 1 + other.m_max_qbit_idx, "PauliTerm::update_by_tensor");
  m_coef = coef_product(other.m_coef, m_coef);
  // Other's qubit i lands on base + 1 + i. If this term ends at 1 and other at 2, the new letters
  // fill qubits 2 to 4.
  for (size_t i = 0; i <= other.m_max_qbit_idx; ++i) push_back(base + 1 + i, other.letter_at(i), unit);
  m_max_qbit_idx = base + 1 + other.m_max_qbit_idx;
  return *this;
}

PauliTerm PauliTerm::operator^(const PauliTerm& other) const {
  PauliTerm product(*this);
  product.update_by_tensor(other);
  return product;
}

// The tolerance is absolute and applies to each part separately, so small coefficients such as
// 0.00001 and 0.00005 count as equal, while a NaN equals nothing. Because of the tolerance,
// equality does not carry over from one pair to the next.
bool PauliTerm::is_equal_with(const PauliTerm& other) const {
  return std::abs(m_coef.real() - other.m_coef.real()) < 1e-4 &&
         std::abs(m_coef.imag() - other.m_coef.imag()) < 1e-4 && m_key.is_equal_with(other.m_key);
}

std::string PauliTerm::coef_str(const std::string& prefix) const {
  std::ostringstream out;
  out << prefix << m_coef.real();
  // A negative part brings its own sign, so the results read "1 + 2j" and "1 -2j".
  if (m_coef.imag() >= 0) out << " +";
  out << " " << m_coef.imag() << "j";
  return out.str();
}

std::string PauliTerm::paulis_str(const std::string& prefix, bool with_I, bool reversed) const {
  std::string out = prefix;
  for (size_t step = 0; step <= m_max_qbit_idx; ++step) {
    const size_t qubit = reversed ? m_max_qbit_idx - step : step;
    const BasePauli letter = letter_at(qubit);
    if (!letter.is_I()) {
      out += letter.to_string();
      if (!with_I) out += std::to_string(qubit) + " ";
    } else if (with_I) {
      out += "I";
    }
  }
  return out;
}

// The order label tells the reader which end is qubit 0, since this form prints no qubit numbers.
std::string PauliTerm::to_string_with_I(bool reversed) const {
  return coef_str("coef = ") + ", " + "order = " + (reversed ? "AB_is_A1_B0" : "AB_is_A0_B1") + ", " +
         paulis_str(" paulis = ", true, reversed) + "\n";
}

std::string PauliTerm::to_string_without_I(bool reversed) const {
  return coef_str("coef = ") + ", " + paulis_str(" paulis = ", false, reversed) + "\n";
}

}  // namespace Korvo3::HamiltonianPauli
