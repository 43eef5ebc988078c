/*
 * Passes construction, arithmetic, comparison and printing straight to one wrapped operator,
 * m_pauli_operator, the only state used here. The in-place forms change that operator and return
 * *this for chaining, while the binary forms wrap the operator's result in a new Hamiltonian. No
 * argument is checked at this level, so an exception from the wrapped class reaches the caller
 * unchanged.
 */
#include "Operators/Hamiltonian.h"

namespace Korvo3 {

Hamiltonian::Hamiltonian(const std::string& letter) : m_pauli_operator(letter) {}
Hamiltonian::Hamiltonian(const std::unordered_map<std::string, std::complex<double>>& terms)
    : m_pauli_operator(terms) {}
Hamiltonian::Hamiltonian(const std::vector<std::string>& texts, const std::vector<std::complex<double>>& coefs)
    : m_pauli_operator(texts, coefs) {}
// The third argument alone tells this overload from the one above, whose two parameters have the
// same types.
Hamiltonian::Hamiltonian(const std::vector<std::string>& letters, const std::vector<std::complex<double>>& coefs,
                         bool reverse)
    : m_pauli_operator(letters, coefs, reverse) {}
Hamiltonian::Hamiltonian(const std::vector<PauliOperator::LetterString>& terms) : m_pauli_operator(terms) {}
Hamiltonian::Hamiltonian(const RealDenseMatrix& matrix) : m_pauli_operator(matrix) {}
Hamiltonian::Hamiltonian(const ComplexDenseMatrix& matrix) : m_pauli_operator(matrix) {}
// The member binary operators below build their results through this constructor, so it runs once
// for each of them.
Hamiltonian::Hamiltonian(const PauliOperator& op) : m_pauli_operator(op) {}

// Goes to the operator's own update_by_add and not through +=, so any difference between the two
// there shows here as well.
Hamiltonian& Hamiltonian::update_by_add(const Hamiltonian& other) {
  m_pauli_operator.update_by_add(other.m_pauli_operator);
  return *this;
}

Hamiltonian& Hamiltonian::update_by_sub(const Hamiltonian& other) {
  m_pauli_operator.update_by_sub(other.m_pauli_operator);
  return *this;
}

Hamiltonian& Hamiltonian::update_by_multiply(const std::complex<double>& scalar) {
  m_pauli_operator.update_by_multiply(scalar);
  return *this;
}

Hamiltonian& Hamiltonian::update_by_divide(const std::complex<double>& scalar) {
  m_pauli_operator.update_by_divide(scalar);
  return *this;
}

Hamiltonian& Hamiltonian::operator+=(const Hamiltonian& other) {
  m_pauli_operator += other.m_pauli_operator;
  return *this;
}

Hamiltonian& Hamiltonian::operator-=(const Hamiltonian& other) {
  m_pauli_operator -= other.m_pauli_operator;
  return *this;
}

// For h *= h the wrapped operator receives itself as the argument, so any care for that aliasing
// has to be taken there.
Hamiltonian& Hamiltonian::operator*=(const Hamiltonian& other) {
  m_pauli_operator *= other.m_pauli_operator;
  return *this;
}

Hamiltonian& Hamiltonian::operator*=(std::complex<double> scalar) {
  m_pauli_operator *= scalar;
  return *this;
}

Hamiltonian& Hamiltonian::operator^=(const Hamiltonian& other) {
  m_pauli_operator ^= other.m_pauli_operator;
  return *this;
}

Hamiltonian& Hamiltonian::operator^=(size_t power) {
  m_pauli_operator ^= power;
  return *this;
}

Hamiltonian Hamiltonian::operator+(const Hamiltonian& other) const {
  return Hamiltonian(m_pauli_operator + other.m_pauli_operator);
}

Hamiltonian Hamiltonian::operator-(const Hamiltonian& other) const {
  return Hamiltonian(m_pauli_operator - other.m_pauli_operator);
}

Hamiltonian Hamiltonian::operator*(const Hamiltonian& other) const {
  return Hamiltonian(m_pauli_operator * other.m_pauli_operator);
}

Hamiltonian Hamiltonian::operator^(const Hamiltonian& other) {
  return Hamiltonian(m_pauli_operator ^ other.m_pauli_operator);
}

Hamiltonian Hamiltonian::operator*(const std::complex<double>& scalar) const {
  return Hamiltonian(m_pauli_operator * scalar);
}

Hamiltonian Hamiltonian::operator/(const std::complex<double>& scalar) const {
  return Hamiltonian(m_pauli_operator / scalar);
}

// C++ binds ^ more loosely than + and *, so a + b ^ 2 is read as (a + b) ^ 2; callers need
// parentheses around the power.
Hamiltonian Hamiltonian::operator^(size_t power) const { return Hamiltonian(m_pauli_operator ^ power); }

// Swaps the operands to reuse the member form, which is sound because a scalar commutes with every
// Pauli term.
Hamiltonian operator*(std::complex<double> scalar, const Hamiltonian& hamiltonian) { return hamiltonian * scalar; }

// Any tolerance or treatment of term order is decided by the wrapped comparison; none is added
// here.
bool Hamiltonian::is_equal_with(const Hamiltonian& other) const {
  return m_pauli_operator.is_equal_with(other.m_pauli_operator);
}

std::string Hamiltonian::to_string_with_I(bool reverse) const { return m_pauli_operator.to_string_with_I(reverse); }

std::string Hamiltonian::to_string_without_I(bool reverse) const {
  return m_pauli_operator.to_string_without_I(reverse);
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> Hamiltonian::korvo2_QHamiltonian() const {
  return m_pauli_operator.korvo2_QHamiltonian();
}

}  // namespace Korvo3
