#pragma once
// The 4x4 operator of a circuit of one-qubit gates and CZ gates on two
// qubits, the low qubit being bit 0 of the index: what a synthesised block
// really does, rounding and skipped layers included.

#include <cstddef>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Korvo3::synthesis {

// Gates on other qubits, with controls, or of another two-qubit kind raise
// std::invalid_argument.
Eigen::Matrix4cd two_qubit_operator(const QCircuit& circuit, size_t low, size_t high);
// The same entries for the circuit TwoQubitBasisDecomposer::circuit_of
// builds from `pieces`, read off the pieces without building it; the pieces
// are on (low, high) as the decomposer wrote them.
Eigen::Matrix4cd two_qubit_operator(const TwoQubitBasisDecomposer::Pieces& pieces, size_t low);

}  // namespace Korvo3::synthesis
