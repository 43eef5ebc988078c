#pragma once
// Shared pieces of the expectation-value tests: random programs and
// Hamiltonians with their exact values psi^dagger H psi from the dense
// reference, and a guard that raises the OpenMP maximum for one test.

#include <omp.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Operators/ExpectationValue.h"
#include "core/execution/ExecutionTestSupport.h"
#include "core/operators/OperatorTestSupport.h"
#include "reference/ErrorAssertions.h"
#include "reference/OpenMpThreads.h"

namespace expval_test {

using namespace execution_test;
using reference::OpenMpThreads;
using operator_test::LetterTerm;

// A random measurement-free program of `gates` gates of every kind.
QProg random_program(size_t n, size_t gates, uint64_t seed);

// The final state of the program's gates from |0...0> over n qubits, each
// gate applied through its own expanded matrix.
Vector reference_state(const QProg& prog, size_t n);

// Re(psi^dagger H psi) for the letters-and-coefficients Hamiltonian: since
// each Pauli string is Hermitian, this is sum_t Re(c_t) <P_t>.
double reference_value(const Vector& psi, const std::vector<LetterTerm>& terms, size_t n);

// P psi for the Pauli string letters[q] on qubit q, letter by letter, for
// states too large for a dense operator.
Vector apply_string(const std::string& letters, Vector psi);

// Standard deviation bound of a sampled estimate: each term is sampled in
// its own run, and a parity has variance at most 1.
double sampling_sigma(const std::vector<LetterTerm>& terms, size_t shots);

Korvo3::PauliOperator single(const std::string& text, cd coef = 1.0);

}  // namespace expval_test
