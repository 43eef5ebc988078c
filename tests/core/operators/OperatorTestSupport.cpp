/*
 * Builds random Pauli terms and turns letters, terms and operators into dense matrices for the
 * tests to compare against. The matrix helpers all rest on string_matrix, which uses only
 * Kronecker products of single-letter matrices. Stored terms reach it through term_letters, which
 * writes them out with one letter per qubit.
 */
#include "OperatorTestSupport.h"

#include <set>

namespace operator_test {

Matrix string_matrix(const std::string& letters) {
  Matrix m = Matrix::Identity(1, 1);
  // Each new factor goes on the left, so later letters act on higher bits: "XZ" gives Z ⊗ X. An
  // empty string leaves the 1x1 identity.
  for (char letter : letters) m = reference::kron(reference::pauli(letter), m);
  return m;
}

std::string sparse_term_text(std::mt19937_64& engine, size_t qubits) {
  std::set<size_t> places;
  // Up to four distinct places are drawn, so `qubits` must be at least 4 or the loop below may
  // never end. The set also sorts them, and the text lists qubits in rising order.
  const size_t letters = 1 + engine() % 4;
  while (places.size() < letters) places.insert(engine() % qubits);
  std::string text;
  for (size_t q : places) {
    text += "XYZ"[engine() % 3];
    text += std::to_string(q) + " ";
  }
  return text;
}

std::vector<LetterTerm> random_terms(size_t qubits, size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<int> letter(0, 3);
  std::normal_distribution<double> normal;
  std::vector<LetterTerm> terms;
  for (size_t t = 0; t < count; ++t) {
    std::string s;
    for (size_t q = 0; q < qubits; ++q) s += "IXYZ"[letter(engine)];
    terms.push_back({s, cd(normal(engine), normal(engine))});
  }
  return terms;
}

Matrix letters_matrix(const std::vector<LetterTerm>& terms, size_t qubits) {
  Matrix m = Matrix::Zero(Eigen::Index(1) << qubits, Eigen::Index(1) << qubits);
  // Each string must have exactly `qubits` letters, or the matrix sizes do not match.
  for (const auto& t : terms) m += t.coef * string_matrix(t.letters);
  return m;
}

Korvo3::PauliOperator letters_operator(const std::vector<LetterTerm>& terms) {
  std::vector<std::string> letters;
  std::vector<cd> coefs;
  for (const auto& t : terms) {
    letters.push_back(t.letters);
    coefs.push_back(t.coef);
  }
  // Passing false goes with strings that hold one letter per qubit, unlike the indexed texts in
  // from_texts.
  return Korvo3::PauliOperator(letters, coefs, false);
}

std::string term_letters(const Korvo3::HamiltonianPauli::PauliTerm& term, size_t qubits) {
  std::string s(qubits, 'I');
  // A letter on a qubit at or above `qubits` makes at() throw instead of being lost.
  for (const auto& [qubit, letter] : term.get_paulis()) s.at(qubit) = letter.to_string()[0];
  return s;
}

Matrix term_matrix(const Korvo3::HamiltonianPauli::PauliTerm& term, size_t qubits) {
  return term.get_coef() * string_matrix(term_letters(term, qubits));
}

Matrix operator_matrix(const Korvo3::PauliOperator& op, size_t qubits) {
  Matrix m = Matrix::Zero(Eigen::Index(1) << qubits, Eigen::Index(1) << qubits);
  for (const auto& [id, term] : op.terms()) m += term_matrix(term, qubits);
  return m;
}

Picture picture(const Korvo3::PauliOperator& op) {
  Picture p{op.max_qbit_idx(), {}, {}, {}};
  for (const auto& [id, term] : op.terms()) {
    p.ids.push_back(id);
    p.letters.push_back(term.paulis_str("", true, false));
    p.coefs.push_back(term.get_coef());
  }
  return p;
}

Korvo3::PauliOperator from_texts(const std::vector<std::pair<std::string, cd>>& terms) {
  std::vector<std::string> texts;
  std::vector<cd> coefs;
  for (const auto& [text, coef] : terms) {
    texts.push_back(text);
    coefs.push_back(coef);
  }
  return Korvo3::PauliOperator(texts, coefs);
}

}  // namespace operator_test
