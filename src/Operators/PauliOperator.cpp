#include "Operators/PauliOperator.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "Core/Cancellation.h"
#include "OperatorErrors.h"

namespace Korvo3 {

namespace {

constexpr std::complex<double> zero{0.0, 0.0};
constexpr std::complex<double> minus_one{-1.0, 0.0};

void require_equal_lengths(size_t texts, size_t coefs) {
  if (texts == coefs) return;
  throw std::invalid_argument(operator_errors::text(
      "PauliOperator::PauliOperator", "the pauli texts and the coefficients must be lists of equal length.",
      "Here,there are " + std::to_string(texts) + " texts and " + std::to_string(coefs) + " coefficients."));
}

}  // namespace

PauliOperator::PauliOperator() = default;

PauliOperator::PauliOperator(const PauliOperator& other)
    : m_max_qbit_idx(other.m_max_qbit_idx),
      m_id_count(other.m_id_count),
      m_free_ids(other.m_free_ids),
      m_terms(other.m_terms),
      m_terms_at_max(other.m_terms_at_max) {
  m_index.copy_from(other.m_index, m_terms);
}

// The index points into the table's entries, which a move hands over as they are.
PauliOperator::PauliOperator(PauliOperator&& other) noexcept = default;
PauliOperator& PauliOperator::operator=(PauliOperator&& other) noexcept = default;

PauliOperator& PauliOperator::operator=(const PauliOperator& other) {
  if (this != &other) *this = PauliOperator(other);
  return *this;
}

PauliOperator::~PauliOperator() = default;

PauliOperator::PauliOperator(const std::string& letter) {
  push_back(PauliTerm(letter));
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms) {
  // Millions of terms take seconds: a cancellable call ends between two.
  for (const auto& [text, coef] : terms) {
    cancellation::checkpoint();
    push_back(PauliTerm(text, coef));
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<std::string>& texts, const std::vector<std::complex<double>>& coefs) {
  require_equal_lengths(texts.size(), coefs.size());
  for (size_t i = 0; i < texts.size(); ++i) push_back(PauliTerm(texts[i], coefs[i]));
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<std::string>& letters, const std::vector<std::complex<double>>& coefs,
                             bool reverse) {
  require_equal_lengths(letters.size(), coefs.size());
  for (size_t i = 0; i < letters.size(); ++i) {
    const std::string& string = letters[i];
    PauliTerm term(coefs[i]);
    for (size_t p = 0; p < string.size(); ++p) term.push_back(reverse ? string[string.size() - 1 - p] : string[p], p);
    push_back(term);
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const std::vector<LetterString>& terms) {
  for (const auto& [letters, qubits, coef] : terms) {
    PauliTerm term;
    term.set_coef(coef);
    for (size_t n = 0; n < letters.size(); ++n) term.push_back(letters[n], qubits.at(n));
    push_back(term);
  }
  sync_max_qbit_idx();
}

PauliOperator::PauliOperator(const PauliTerm& term) { push_back(term); }

void PauliOperator::push_back(const PauliTerm& term) { insert(term, false); }

void PauliOperator::insert(const PauliTerm& term, bool pad_to_max) { insert_term(term, pad_to_max); }

void PauliOperator::insert(PauliTerm&& term, bool pad_to_max) { insert_term(std::move(term), pad_to_max); }

template <typename Term>
void PauliOperator::insert_term(Term&& term, bool pad_to_max) {
  const std::complex<double> coef = term.get_coef();
  // A NaN or infinite coefficient would only surface later as a NaN result.
  if (!std::isfinite(coef.real()) || !std::isfinite(coef.imag()))
    throw std::invalid_argument("PauliOperator: the term \"" + term.paulis_str("", false, false) +
                                "\" has the coefficient (" + std::to_string(coef.real()) + "," +
                                std::to_string(coef.imag()) + "), not a finite number");
  if (coef == zero) return;
  size_t hash;
  if (auto* found = m_index.find(term.get_key(), hash)) {
    PauliTerm& stored = found->second;
    stored.set_coef(stored.get_coef() + coef);
    if (stored.get_coef() == zero) {
      const uint64_t id = found->first;
      m_index.erase(*found);
      m_terms.erase(id);
      m_free_ids.push_back(id);
    }
    return;
  }
  const bool recycled = !m_free_ids.empty();
  const uint64_t id = recycled ? m_free_ids.back() : m_id_count + 1;
  // New ids come last; only a recycled one is placed among the others.
  const auto hint = m_terms.empty() || m_terms.rbegin()->first < id ? m_terms.end() : m_terms.lower_bound(id);
  auto& entry = *m_terms.emplace_hint(hint, id, std::forward<Term>(term));
  try {
    m_index.insert(entry, hash);
  } catch (...) {
    // Out of memory growing the index: the operator stays as it was.
    m_terms.erase(id);
    throw;
  }
  if (recycled)
    m_free_ids.pop_back();
  else
    m_id_count = id;
  PauliTerm& stored = entry.second;
  if (stored.get_max_qbit_idx() > m_max_qbit_idx) {
    m_max_qbit_idx = stored.get_max_qbit_idx();
    // The terms already stored now lie below the maximum.
    m_terms_at_max = m_terms.size() == 1;
  } else if (stored.get_max_qbit_idx() < m_max_qbit_idx) {
    if (pad_to_max)
      stored.set_max_qbit_idx(m_max_qbit_idx);
    else
      m_terms_at_max = false;
  }
}

PauliOperator& PauliOperator::update_by_add(const PauliTerm& term) {
  push_back(term);
  return *this;
}

PauliOperator& PauliOperator::update_by_sub(const PauliTerm& term) {
  push_back(term * minus_one);
  return *this;
}

PauliOperator PauliOperator::operator+(const PauliTerm& term) const {
  PauliOperator sum(*this);
  sum.update_by_add(term);
  return sum;
}

PauliOperator PauliOperator::operator-(const PauliTerm& term) const {
  PauliOperator difference(*this);
  difference.push_back(term * minus_one);
  return difference;
}

PauliOperator& PauliOperator::update_by_add(const PauliOperator& other) {
  // Adding an operator to itself must read its terms before they change.
  if (&other == this) return update_by_add(PauliOperator(other));
  // Each term takes the maximum on the way in, so one added term costs what
  // it costs whatever the size of this operator, unless it raises the maximum.
  m_index.reserve(m_terms.size() + other.m_terms.size());
  for (const auto& [id, term] : other.m_terms) insert(term, true);
  sync_max_qbit_idx();
  return *this;
}

PauliOperator& PauliOperator::update_by_sub(const PauliOperator& other) { return update_by_add(other * minus_one); }

PauliOperator PauliOperator::operator+(const PauliOperator& other) const {
  PauliOperator sum(*this);
  sum.update_by_add(other);
  return sum;
}

PauliOperator PauliOperator::operator-(const PauliOperator& other) const {
  PauliOperator difference(*this);
  difference.update_by_sub(other);
  return difference;
}

PauliOperator& PauliOperator::operator+=(const PauliOperator& other) { return update_by_add(other); }

PauliOperator& PauliOperator::operator-=(const PauliOperator& other) { return update_by_sub(other); }

PauliOperator& PauliOperator::update_by_multiply(const std::complex<double>& scalar) {
  if (!std::isfinite(scalar.real()) || !std::isfinite(scalar.imag()))
    throw std::invalid_argument("PauliOperator: the scalar (" + std::to_string(scalar.real()) + "," +
                                std::to_string(scalar.imag()) + ") is not a finite number");
  for (auto& [id, term] : m_terms) term.update_by_multiply(scalar);
  for (auto entry = m_terms.begin(); entry != m_terms.end();) {
    if (entry->second.get_coef() != zero) {
      ++entry;
      continue;
    }
    m_index.erase(*entry);
    m_free_ids.push_back(entry->first);
    entry = m_terms.erase(entry);
  }
  sync_max_qbit_idx();
  return *this;
}

PauliOperator PauliOperator::operator*(const std::complex<double>& scalar) const {
  PauliOperator product(*this);
  product.update_by_multiply(scalar);
  return product;
}

PauliOperator operator*(std::complex<double> scalar, const PauliOperator& op) { return op * scalar; }

PauliOperator& PauliOperator::operator*=(std::complex<double> scalar) { return update_by_multiply(scalar); }

PauliOperator& PauliOperator::update_by_divide(const std::complex<double>& scalar) {
  if (scalar == zero) {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator::update_by_divide\n" +
                             "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n" +
                             "\t<Problem>:Here, The scalar equals 0.\n");
  }
  return update_by_multiply(std::complex<double>(1.0, 0.0) / scalar);
}

PauliOperator PauliOperator::operator/(const std::complex<double>& scalar) const {
  PauliOperator quotient(*this);
  quotient.update_by_divide(scalar);
  return quotient;
}

PauliOperator PauliOperator::operator*(const PauliOperator& other) const {
  PauliOperator product;
  // One term reused for every pair: only a pair that stays costs an allocation.
  PauliTerm pair;
  for (const auto& [left_id, left] : m_terms) {
    for (const auto& [right_id, right] : other.m_terms) {
      pair = left;
      pair.update_by_multiply(right);
      product.insert(std::move(pair), false);
    }
  }
  return product;
}

PauliOperator& PauliOperator::operator*=(const PauliOperator& other) {
  PauliOperator product = *this * other;
  *this = product;
  return *this;
}

PauliOperator PauliOperator::operator^(const PauliOperator& other) {
  const PauliOperator right(other);  // `other` may be this operator
  PauliOperator product;
  for (auto& [left_id, left] : m_terms) {
    left.set_max_qbit_idx(m_max_qbit_idx);
    for (const auto& [right_id, term] : right.m_terms) product.push_back(left ^ term);
  }
  m_terms_at_max = true;
  product.sync_max_qbit_idx();
  return product;
}

PauliOperator PauliOperator::operator^(unsigned long power) const {
  // Each factor adds max_qbit_idx() + 1 qubits; refuse before any work when
  // the power cannot fit below the qubit limit.
  const size_t span = m_max_qbit_idx + 1;
  if (!m_terms.empty() && power > 1 && power > HamiltonianPauli::pauli_qubit_limit / span) {
    throw std::out_of_range(operator_errors::qubit_limit_text(
        "PauliOperator::operator^", "above " + std::to_string(HamiltonianPauli::pauli_qubit_limit - 1)));
  }
  PauliOperator result(*this);
  for (unsigned long step = 1; step < power; ++step) {
    result = result ^ *this;
    // Without terms every further factor gives the same empty operator.
    if (result.m_terms.empty()) break;
  }
  result.sync_max_qbit_idx();
  return result;
}

PauliOperator& PauliOperator::operator^=(const PauliOperator& other) {
  PauliOperator product = *this ^ other;
  *this = product;
  return *this;
}

PauliOperator& PauliOperator::operator^=(unsigned long power) {
  PauliOperator product = *this ^ power;
  *this = product;
  return *this;
}

void PauliOperator::set_max_qbit_idx(size_t max_qbit_idx) {
  // Every term is asked before anything changes, so a refusal leaves the
  // operator as it was.
  for (const auto& [id, term] : m_terms) {
    if (term.get_max_qbit_idx() <= max_qbit_idx) continue;
    PauliTerm probe(term);
    probe.set_max_qbit_idx(max_qbit_idx);  // throws the term's own refusal
  }
  if (max_qbit_idx >= HamiltonianPauli::pauli_qubit_limit) {
    throw std::out_of_range(
        operator_errors::qubit_limit_text("PauliOperator::set_max_qbit_idx", std::to_string(max_qbit_idx)));
  }
  m_max_qbit_idx = max_qbit_idx;
  for (auto& [id, term] : m_terms) term.set_max_qbit_idx(max_qbit_idx);
  m_terms_at_max = true;
}

bool PauliOperator::is_equal_with(const PauliOperator& other) const {
  if (m_max_qbit_idx != other.m_max_qbit_idx || m_terms.size() != other.m_terms.size()) return false;
  for (const auto& [id, term] : other.m_terms) {
    const auto* mine = m_index.find(term.get_key());
    if (!mine || !term.is_equal_with(mine->second)) return false;
  }
  return true;
}

std::string PauliOperator::to_string_with_I(bool reverse) const {
  std::ostringstream out;
  out << "{ " << "qbit_totql = " << m_max_qbit_idx + 1 << ", ";
  out << "paulis = [ ";
  for (const auto& [id, term] : m_terms)
    if (term.get_coef() != zero) out << "'" << term.paulis_str("", true, reverse) << "', ";
  out << "], " << "coefs = [ ";
  for (const auto& [id, term] : m_terms)
    if (term.get_coef() != zero) out << term.coef_str("") << ", ";
  out << "] " << "}";
  return out.str();
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
  std::ostringstream out;
  out << "{ " << "qbit_total = " << m_max_qbit_idx + 1 << ", ";
  out << "pauli_with_coef_s = { ";
  for (const auto& [id, term] : m_terms)
    if (term.get_coef() != zero) out << "'" << term.paulis_str("", false, reverse) << "':" << term.coef_str("") << ", ";
  out << "} }";
  return out.str();
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::korvo2_QHamiltonian() const {
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
  out.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) {
    std::map<size_t, char> letters;
    for (size_t qubit = 0; qubit <= m_max_qbit_idx; ++qubit) letters.emplace_hint(letters.end(), qubit, 'I');
    term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
      letters[qubit] = letter.to_string()[0];
    });
    out.emplace_back(std::move(letters), term.get_coef());
  }
  return out;
}

}  // namespace Korvo3
