#pragma once
// 2 x 2 and 4 x 4 matrices of one- and two-qubit gates built on the stack: a walk that reads
// the matrix of gate after gate allocates nothing for them.

#include <cstddef>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

class QGate;

namespace internal {

// get_unitary_matrix(type, {params, params + count}) of a one-qubit kind,
// with its errors; a kind whose matrix is not 2 x 2 raises what converting
// that matrix raises.
Eigen::Matrix2cd one_qubit_kind_matrix(GateType type, const double* params, size_t count);
// gate.matrix(true) of a one-qubit gate, with the same entries and errors.
Eigen::Matrix2cd one_qubit_gate_matrix(const QGate& gate);
// gate.matrix(true) of a two-qubit gate, with the same entries and errors.
Eigen::Matrix4cd two_qubit_gate_matrix(const QGate& gate);

}  // namespace internal
}  // namespace Korvo3
