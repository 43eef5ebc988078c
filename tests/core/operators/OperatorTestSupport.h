#pragma once
// Dense pictures of Pauli strings and operators built from letters alone, so
// that the algebra under test is checked against plain matrix arithmetic.

#include <complex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Operators/PauliOperator.h"
#include "reference/DenseReference.h"

namespace operator_test {

using cd = std::complex<double>;
using reference::Matrix;

// letters[p] acts on qubit p; qubit 0 is the lowest bit of an index.
Matrix string_matrix(const std::string& letters);

struct LetterTerm {
  std::string letters;
  cd coef;
};

std::vector<LetterTerm> random_terms(size_t qubits, size_t count, uint64_t seed);

// A sparse term as text ("X3 Z17 "): 1-4 letters on distinct random qubits
// below `qubits`, as model Hamiltonians write them.
std::string sparse_term_text(std::mt19937_64& engine, size_t qubits);

Matrix letters_matrix(const std::vector<LetterTerm>& terms, size_t qubits);

Korvo3::PauliOperator letters_operator(const std::vector<LetterTerm>& terms);

// The letters of a stored term as a string over `qubits` qubits.
std::string term_letters(const Korvo3::HamiltonianPauli::PauliTerm& term, size_t qubits);

Matrix term_matrix(const Korvo3::HamiltonianPauli::PauliTerm& term, size_t qubits);

Matrix operator_matrix(const Korvo3::PauliOperator& op, size_t qubits);

// Everything a caller can read of an operator, ids and letters included.
struct Picture {
  size_t max_qbit_idx;
  std::vector<uint64_t> ids;
  std::vector<std::string> letters;  // with identity letters, up to the term's own maximum
  std::vector<cd> coefs;
  bool operator==(const Picture&) const = default;
};

Picture picture(const Korvo3::PauliOperator& op);

// An operator of texts such as "X0 Z3" with their coefficients, in order.
Korvo3::PauliOperator from_texts(const std::vector<std::pair<std::string, cd>>& terms);

}  // namespace operator_test
