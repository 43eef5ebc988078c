#pragma once
// The 4x4 operator of a circuit of one-qubit gates and CZ gates on two
// qubits, the low qubit being bit 0 of the index: what a synthesised block
// really does, rounding and skipped layers included.

#include <cstddef>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3::synthesis {

// Gates on other qubits, with controls, or of another two-qubit kind raise
// std::invalid_argument.
Eigen::Matrix4cd two_qubit_operator(const QCircuit& circuit, size_t low, size_t high);

}  // namespace Korvo3::synthesis
