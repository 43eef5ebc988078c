#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// A Kraus operator is a flattened square matrix, row-major: entry (r, c) of a
// matrix of dimension d sits at r * d + c. As a channel a list acts as
// rho -> sum_k K_k rho K_k^dagger with the matrices read that way.
using KarusMatrix = std::vector<std::complex<double>>;
using KarusMatrices = std::vector<KarusMatrix>;
// Pauli string (one letter per qubit, letter j for the j-th qubit) -> weight.
using PauliMap = std::unordered_map<std::string, double>;
// A map's entries in the order the map visits them.
using PauliEntries = std::vector<std::pair<std::string, double>>;

namespace NoiseUtils {

// 2^-23: single-precision rounding, so lists built in either precision compare equal.
inline constexpr double karus_tolerance = 1.1920928955078125e-7;

// Throws std::runtime_error unless the values sum to 1 within the tolerance.
void assert_probs_equal_to_one(const std::vector<double>& probs);

// Entry-wise equality within the tolerance, real and imaginary parts apart.
bool matrix_equal(const KarusMatrix& a, const KarusMatrix& b);

// Rewrites the list as a shorter list of the same channel: no zero operators
// and no two operators that are positive multiples of each other.
bool optimize_karus_matrices(KarusMatrices& matrices);

// Every key of `a` followed by every key of `b`, weights multiplied.
PauliMap tensor_map(const PauliMap& a, const PauliMap& b);
// The same for two maps given by their entries, visited in list order.
PauliMap tensor_entries(const PauliEntries& a, const PauliEntries& b);

// 1 for 2x2 operators, 2 for 4x4; any other or mixed size is refused.
size_t get_karus_error_qubit_num(const KarusMatrices& matrices);

std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b);

// Row-major matrix product; both operands must be square of one size.
KarusMatrix operator*(const KarusMatrix& a, const KarusMatrix& b);

bool is_rotation_gate(GateType type);

// Kronecker product a (x) b: `a` takes the high-order part of row and column.
KarusMatrix tensor(const KarusMatrix& a, const KarusMatrix& b);

// Every A_i * B_j (channel of b first, then a), reduced; an empty list
// yields a copy of the other.
KarusMatrices get_compose_karus_matrices(const KarusMatrices& a, const KarusMatrices& b);

// Every A_i (x) B_j of two one-qubit lists, reduced.
KarusMatrices get_tensor_matrices(const KarusMatrices& a, const KarusMatrices& b);

// Distinct values in ascending order.
void unique_vector(std::vector<size_t>& values);

}  // namespace NoiseUtils
}  // namespace Korvo3
