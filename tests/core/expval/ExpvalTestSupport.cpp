/*
 * Works out expected values from explicit matrices, apart from the expectation-value code under
 * test. A test builds a program and a list of terms, gets the state from reference_state and
 * passes both to reference_value.
 */
#include "ExpvalTestSupport.h"

namespace expval_test {

QProg random_program(size_t n, size_t gates, uint64_t seed) {
  RandomGates source(n, seed);
  QProg p;
  for (size_t g = 0; g < gates; ++g) p << source.next();
  return p;
}

Vector reference_state(const QProg& prog, size_t n) {
  return apply_expanded(prog.gate_operations(false), basis_state(n, 0));
}

double reference_value(const Vector& psi, const std::vector<LetterTerm>& terms, size_t n) {
  // The product is a 1x1 matrix, so its single entry is the value.
  return (psi.adjoint() * operator_test::letters_matrix(terms, n) * psi)(0, 0).real();
}

Vector apply_string(const std::string& letters, Vector psi) {
  // Letters on different qubits commute, so the order of application does not matter.
  for (size_t q = 0; q < letters.size(); ++q)
    if (letters[q] != 'I') psi = reference::apply(reference::pauli(letters[q]), {q}, {}, psi);
  return psi;
}

double sampling_sigma(const std::vector<LetterTerm>& terms, size_t shots) {
  double squares = 0.0;
  // Real coefficients 3 and 4 with 100 shots give sqrt(25 / 100) = 0.5.
  for (const auto& t : terms) squares += t.coef.real() * t.coef.real();
  return std::sqrt(squares / static_cast<double>(shots));
}

Korvo3::PauliOperator single(const std::string& text, cd coef) {
  return Korvo3::PauliOperator(std::vector<std::string>{text}, std::vector<cd>{coef});
}

}  // namespace expval_test
