#pragma once
// Dense references for synthesis results: a circuit's operator from its
// flattened gates, the Weyl interaction from first principles, and the two
// accuracy measures the tests share.

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "reference/DenseReference.h"

namespace synthesis_test {

using reference::cd;
using reference::Matrix;

// Operator of the circuit on n qubits: each flattened gate's full matrix
// (ascending qubit order) placed by the reference embedding.
Matrix circuit_unitary(const Korvo3::QCircuit& circuit, size_t n);

// Operator of the circuit on the listed qubits, bit j of the index on
// qubits[j]; each flattened gate's full matrix (ascending qubit order) is
// applied column by column by the reference, so wide registers stay cheap.
Matrix circuit_unitary_on(const Korvo3::QCircuit& circuit, const std::vector<size_t>& qubits);

// min over phi of ||V - e^(i phi) U||_F.
double distance_up_to_phase(const Matrix& V, const Matrix& U);

double distance_with_phase(const Matrix& V, const Matrix& U);

// 1 - |tr(V^dagger U)| / dim.
double trace_infidelity(const Matrix& V, const Matrix& U);

// exp(i (a XX + b YY + c ZZ)).
Matrix interaction(double a, double b, double c);

Matrix random_local(uint64_t seed);

// k1 Ud(a, b, c) k2 with random one-qubit unitaries on both sides.
Matrix locally_equivalent(double a, double b, double c, uint64_t seed);

// The largest error of a test, recorded in its XML report.
std::string scientific(double value);

// exp(-i size H) U for a random Hermitian H of order one: U moved by about `size`.
Matrix perturbed(const Matrix& U, double size, uint64_t seed);

// U plus a random matrix whose largest entry has modulus `size`: no longer
// unitary (or an isometry), by about `size`.
Matrix off_unitary(const Matrix& U, double size, uint64_t seed);

// P Q^H from the singular value decomposition M = P S Q^H: the closest
// unitary to a square M, the closest isometry to a tall one.
Matrix polar_factor(const Matrix& M);

Matrix matrix4(std::initializer_list<cd> rows);

// The first listed qubit is the low index bit.
Matrix cnot_low_control();
Matrix cz();
Matrix swap();
Matrix iswap();

}  // namespace synthesis_test
