#pragma once

#include <cstddef>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Operators/PauliOperator.h"

namespace Korvo3 {

// Dense operators are limited to this many qubits (4 GiB of amplitudes).
inline constexpr size_t operator_matrix_qubit_limit = 14;

// The action matrix of the operator on max_qbit_idx() + 1 qubits: element
// (r, c) is <r|H|c>, bit q of an index being qubit q.
Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op);

// Renumbers qubit q as N - 1 - q in a 2^N x 2^N matrix, 1 <= N <= 7.
Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src);
Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src);

}  // namespace Korvo3
