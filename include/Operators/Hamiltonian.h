/*
 * Gives a sum of Pauli products a distinct type by holding one operator by value. Constructors
 * build that operator from text, letter strings, matrices or an existing one; arithmetic and text
 * forms mirror its interface. Consumers such as the expectation code reach the terms through the
 * read-only accessor.
 */
#pragma once

#include <complex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Operators/PauliOperator.h"

namespace Korvo3 {

// The type under which a Pauli sum reaches the expectation and gradient code:
// exactly one PauliOperator, to which everything is passed on.
class Hamiltonian {
 public:
  Hamiltonian() = default;
  // Declaring the copies suppresses the implicit moves, so std::move on a Hamiltonian still copies
  // its operator.
  Hamiltonian(const Hamiltonian& other) = default;
  Hamiltonian& operator=(const Hamiltonian& other) = default;
  explicit Hamiltonian(const std::string& letter);
  explicit Hamiltonian(const std::unordered_map<std::string, std::complex<double>>& terms);
  Hamiltonian(const std::vector<std::string>& texts, const std::vector<std::complex<double>>& coefs);
  // The third argument selects the parsing: with reverse false, "XZ" puts X on qubit 0 and Z on
  // qubit 1, while the overload without it expects "X0 Z1".
  Hamiltonian(const std::vector<std::string>& letters, const std::vector<std::complex<double>>& coefs,
              bool reverse);
  explicit Hamiltonian(const std::vector<PauliOperator::LetterString>& terms);
  explicit Hamiltonian(const RealDenseMatrix& matrix);
  explicit Hamiltonian(const ComplexDenseMatrix& matrix);
  explicit Hamiltonian(const PauliOperator& op);

  // The reference lives only as long as this Hamiltonian, so don't keep one taken from a
  // temporary.
  const PauliOperator& paulis() const { return m_pauli_operator; }

  Hamiltonian& update_by_add(const Hamiltonian& other);
  Hamiltonian& update_by_sub(const Hamiltonian& other);
  Hamiltonian& update_by_multiply(const std::complex<double>& scalar);
  Hamiltonian& update_by_divide(const std::complex<double>& scalar);
  Hamiltonian& operator+=(const Hamiltonian& other);
  Hamiltonian& operator-=(const Hamiltonian& other);
  Hamiltonian& operator*=(const Hamiltonian& other);
  Hamiltonian& operator*=(std::complex<double> scalar);
  Hamiltonian& operator^=(const Hamiltonian& other);
  Hamiltonian& operator^=(size_t power);

  Hamiltonian operator+(const Hamiltonian& other) const;
  Hamiltonian operator-(const Hamiltonian& other) const;
  Hamiltonian operator*(const Hamiltonian& other) const;
  // Not const, because the operator's tensor product raises the left side's terms to its maximum
  // qubit.
  Hamiltonian operator^(const Hamiltonian& other);
  Hamiltonian operator*(const std::complex<double>& scalar) const;
  Hamiltonian operator/(const std::complex<double>& scalar) const;
  Hamiltonian operator^(size_t power) const;

  // The 1e-4 tolerance makes equality non-transitive: coefficients 0, 0.00008 and 0.00016 match
  // pairwise in sequence, but the first and last differ.
  bool is_equal_with(const Hamiltonian& other) const;
  bool operator==(const Hamiltonian& other) const { return is_equal_with(other); }

  std::string to_string_with_I(bool reverse) const;
  std::string to_string_without_I(bool reverse) const;
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> korvo2_QHamiltonian() const;

 private:
  PauliOperator m_pauli_operator;
};

Hamiltonian operator*(std::complex<double> scalar, const Hamiltonian& hamiltonian);

}  // namespace Korvo3
