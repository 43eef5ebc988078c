#include "Operators/PauliTerm.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "OperatorErrors.h"

namespace Korvo3::HamiltonianPauli {

namespace {

constexpr std::complex<double> unit{1.0, 0.0};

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
  if (letter_type(letter[0]) < 0) {
    throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliOperator\n" +
                             "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                             "\t<Problem>Here,the input contains the invalid char:" + letter + "\n");
  }
  push_back(letter[0], 0);
}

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
      throw std::out_of_range(
          operator_errors::qubit_limit_text("PauliOperator PauliTerm", text.substr(i + 1, end - i - 1)));
    }
    push_back(qubit, letter, unit);
    i = end + 1;
  }
}

void PauliTerm::push_back(size_t qubit, const BasePauli& letter, std::complex<double> factor) {
  if (qubit >= pauli_qubit_limit) {
    throw std::out_of_range(operator_errors::qubit_limit_text("PauliTerm::push_back", std::to_string(qubit)));
  }
  if (m_max_qbit_idx < qubit) m_max_qbit_idx = qubit;
  auto found = m_paulis.find(qubit);
  BasePauli now = letter;
  if (found != m_paulis.end()) {
    found->second.update_by_multiply(letter, m_coef);
    now = found->second;
  }
  m_coef = factor * m_coef;
  if (now.is_I()) {
    if (found != m_paulis.end()) m_paulis.erase(found);
    m_key.insert(qubit, BasePauli::PAULI_I);
  } else {
    if (found == m_paulis.end()) m_paulis.emplace(qubit, now);
    m_key.insert(qubit, now.m_type);
  }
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

void PauliTerm::set_max_qbit_idx(size_t max_qbit_idx) {
  if (max_qbit_idx < m_max_qbit_idx) {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                             "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                             "\t<Problem> Here new max_qbit_idx small than old.\n");
  }
  check_span(max_qbit_idx, "PauliTerm::set_max_qbit_idx");
  m_max_qbit_idx = max_qbit_idx;
}

void PauliTerm::check_span(size_t max_qbit_idx, const char* code_pos) const {
  if (max_qbit_idx >= pauli_qubit_limit) {
    throw std::out_of_range(operator_errors::qubit_limit_text(code_pos, std::to_string(max_qbit_idx)));
  }
}

PauliTerm& PauliTerm::update_by_multiply(const std::complex<double>& scalar) {
  m_coef = scalar * m_coef;
  return *this;
}

PauliTerm& PauliTerm::update_by_multiply(const PauliTerm& other) {
  if (&other == this) return update_by_multiply(PauliTerm(other));
  m_coef = other.m_coef * m_coef;
  for (const auto& [qubit, letter] : other.m_paulis) push_back(qubit, letter, unit);
  return *this;
}

PauliTerm PauliTerm::operator*(std::complex<double> scalar) const {
  PauliTerm product(*this);
  product.m_coef = m_coef * scalar;
  return product;
}

PauliTerm PauliTerm::operator*(const PauliTerm& other) const {
  PauliTerm product(*this);
  product.update_by_multiply(other);
  return product;
}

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
    m_coef = m_coef * m_coef;
    const size_t m = m_max_qbit_idx;
    for (size_t j = 0; j <= m; ++j) {
      auto found = m_paulis.find(j);
      push_back(m + 1 + j, found == m_paulis.end() ? BasePauli() : found->second, unit);
    }
  }
  return *this;
}

PauliTerm PauliTerm::operator^(size_t n) const {
  PauliTerm power(*this);
  power.update_by_tensor(n);
  return power;
}

PauliTerm& PauliTerm::update_by_tensor(const PauliTerm& other) {
  if (&other == this) return update_by_tensor(PauliTerm(other));
  const size_t base = m_max_qbit_idx;
  check_span(base + 1 + other.m_max_qbit_idx, "PauliTerm::update_by_tensor");
  m_coef = other.m_coef * m_coef;
  for (size_t i = 0; i <= other.m_max_qbit_idx; ++i) {
    auto found = other.m_paulis.find(i);
    push_back(base + 1 + i, found == other.m_paulis.end() ? BasePauli() : found->second, unit);
  }
  m_max_qbit_idx = base + 1 + other.m_max_qbit_idx;
  return *this;
}

PauliTerm PauliTerm::operator^(const PauliTerm& other) const {
  PauliTerm product(*this);
  product.update_by_tensor(other);
  return product;
}

bool PauliTerm::is_equal_with(const PauliTerm& other) const {
  return std::abs(m_coef.real() - other.m_coef.real()) < 1e-4 &&
         std::abs(m_coef.imag() - other.m_coef.imag()) < 1e-4 && m_key.is_equal_with(other.m_key);
}

std::string PauliTerm::coef_str(const std::string& prefix) const {
  std::ostringstream out;
  out << prefix << m_coef.real();
  if (m_coef.imag() >= 0) out << " +";
  out << " " << m_coef.imag() << "j";
  return out.str();
}

std::string PauliTerm::paulis_str(const std::string& prefix, bool with_I, bool reversed) const {
  std::string out = prefix;
  for (size_t step = 0; step <= m_max_qbit_idx; ++step) {
    const size_t qubit = reversed ? m_max_qbit_idx - step : step;
    auto found = m_paulis.find(qubit);
    if (found != m_paulis.end()) {
      out += found->second.to_string();
      if (!with_I) out += std::to_string(qubit) + " ";
    } else if (with_I) {
      out += "I";
    }
  }
  return out;
}

std::string PauliTerm::to_string_with_I(bool reversed) const {
  return coef_str("coef = ") + ", " + "order = " + (reversed ? "AB_is_A1_B0" : "AB_is_A0_B1") + ", " +
         paulis_str(" paulis = ", true, reversed) + "\n";
}

std::string PauliTerm::to_string_without_I(bool reversed) const {
  return coef_str("coef = ") + ", " + paulis_str(" paulis = ", false, reversed) + "\n";
}

}  // namespace Korvo3::HamiltonianPauli
