#pragma once
// Independent dense linear algebra for checking gates, circuits and simulators.
// Everything here is built from first principles with Eigen, never from the
// library under test.

#include <complex>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

namespace reference {

using cd = std::complex<double>;
using Matrix = Eigen::MatrixXcd;
using Vector = Eigen::VectorXcd;

Matrix kron(const Matrix& a, const Matrix& b);

Matrix pauli(char letter);

// exp(-i * generator) of a Hermitian generator, through its eigen-decomposition.
Matrix expm_minus_i(const Matrix& hermitian);

// Rotation exp(-i theta/2 G) for a Pauli product generator G.
Matrix rotation(const Matrix& generator, double theta);

// The operator of `gate` on an n-qubit register: bit k of the gate's matrix
// index belongs to targets[k]; the gate acts only where every control is 1.
Matrix embed(const Matrix& gate, const std::vector<size_t>& targets, const std::vector<size_t>& controls, size_t n);

Matrix embed(const Matrix& gate, const std::vector<size_t>& targets, size_t n);

// The same operator as embed(gate, targets, controls, n) applied to a state,
// without forming the 2^n x 2^n matrix (for states too large to embed).
Vector apply(const Matrix& gate, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
             const Vector& state);

Vector random_state(size_t n, uint64_t seed);

// Real and imaginary parts drawn from the standard normal distribution.
Matrix gaussian(Eigen::Index rows, Eigen::Index cols, uint64_t seed);

// Haar-distributed unitary from the QR decomposition of a Gaussian matrix.
Matrix random_unitary(Eigen::Index dim, uint64_t seed);

// U diag(values) V^dagger, U and V Haar-distributed unitaries.
Matrix with_singular_values(const Eigen::VectorXd& values, uint64_t seed);

bool is_unitary(const Matrix& m, double tolerance = 1e-10);

}  // namespace reference
