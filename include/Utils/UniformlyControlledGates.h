#pragma once
// Uniformly controlled rotations, uniformly controlled one-qubit gates and
// diagonal gates as circuits of CNOT and one-qubit gates. In every list,
// entry j belongs to the basis state in which the b-th listed control (or
// qubit) holds bit b of j. Bad lists raise std::invalid_argument; the
// system's own failures raise std::runtime_error with their texts.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3 {

// RY(angles[j]) (RZ) on target for control state j: 2^n CNOT and at most
// 2^n rotations (angles of 1e-10 or less are left out).
QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);

// The same rotation by one multi-controlled RY per control pattern, on the
// sorted controls with the smallest one as the most significant bit.
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles);

// diag(diagonal) up to a global phase on the first k listed qubits (2^k entries
// of modulus 1), qubits[0] on bit 0.
QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal);

// gates[j] on target for control state j: 2^n U4 and 2^n - 1 CNOT, followed,
// unless `up_to_diagonal`, by a diagonal over (target, controls...). Gates
// unitary within 1e-6 are realised at their closest unitary.
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& gates,
                          bool up_to_diagonal);

}  // namespace Korvo3

// i XOR (i >> 1) for i < 2^n, n at most 30.
std::vector<int32_t> _gray_code(int32_t n);
// -1 when a AND gray(b) has an odd number of set bits, else +1.
int32_t _matrix_M_entry(int32_t a, int32_t b);
// The rotation angles of the Gray-code ladder that realise the given angles.
std::vector<double> _compute_theta(std::vector<double> alpha);
// Demultiplexes the gate list into one-qubit matrices and the diagonal left
// over (2^(n+1) entries over target, controls...).
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& gates, std::vector<Eigen::MatrixXcd>& singles,
                 Eigen::VectorXcd& diagonal);
