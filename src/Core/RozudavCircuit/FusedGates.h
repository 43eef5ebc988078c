#pragma once
// Building blocks shared by gate fusion and block collection; not part of the API.

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::detail {

// Oracle matrices are held to unitarity within this precision.
inline constexpr double kUnitarityPrecision = 1e-6;

bool is_unitary_block(const Eigen::MatrixXcd& matrix);

// The U4 gate on `qubit` whose matrix is the 2x2 unitary `matrix`.
QGate u4_from_matrix(const Eigen::MatrixXcd& matrix, size_t qubit);

// The product G_k ... G_1 of `members` (program order, G_1 first), each
// gate's full operator matrix(true) placed on the rank of its qubits in
// `block_qubits` (ascending; rank j is bit j of the result's index).
Eigen::MatrixXcd group_matrix(const std::vector<const QGate*>& members, const std::vector<size_t>& block_qubits);

}  // namespace Korvo3::detail
