#pragma once
// Shared pieces of the variational tests: dense matrices of gate lists,
// expectation values by plain simulation (never through the estimator) and
// their central finite differences, and random variational circuits.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Operators/ExpectationValue.h"
#include "Variational/DerivativeCircuits.h"
#include "Variational/VariationalRozudavCircuit.h"
#include "core/execution/ExecutionTestSupport.h"
#include "core/operators/OperatorTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace variational_test {

using namespace Korvo3;
using execution_test::apply_expanded;
using execution_test::basis_state;
using reference::cd;
using reference::Matrix;
using reference::Vector;
namespace VG = Korvo3::VariationalGates;

// The operator of the gates applied in order, over n qubits.
Matrix gates_matrix(const std::vector<QGate>& gates, size_t n);

// The template's gates evaluated with whatever values are bound.
std::vector<QGate> evaluated_gates(AmbrelTemplate& circuit);

// <H> of the circuit for one parameter set, by the CPU machine and the
// expectation function of the operators.
double plain_expectation(VariationalRozudavCircuit& circuit, const std::vector<double>& values,
                                const Hamiltonian& hamiltonian);

std::vector<double> finite_differences(VariationalRozudavCircuit& circuit, std::vector<double> values,
                                              const Hamiltonian& hamiltonian, double step = 1e-5);

Hamiltonian random_hamiltonian(size_t qubits, size_t terms, uint64_t seed);

std::vector<double> random_values(size_t count, uint64_t seed);

// A random circuit over `params` elements on n qubits: Hadamards first so
// that every qubit is used, then rotations, controlled rotations (some with
// an added control), expressions of one or two elements, daggered gates and
// fixed gates in between. Elements recur in several gates.
void build_random_circuit(VariationalRozudavCircuit& circuit, size_t n, size_t params, size_t gates,
                                 uint64_t seed);

}  // namespace variational_test
