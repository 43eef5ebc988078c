#pragma once

#include <array>
#include <cstdint>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// A U4 gate on `qubit` whose matrix is exactly `matrix`, global phase included.
QGate matrix_to_u4_gate(uint64_t qubit, const Eigen::Matrix2cd& matrix);
// That gate's parameters (alpha, beta, gamma, delta).
std::array<double, 4> u4_parameters(const Eigen::Matrix2cd& matrix);
// A U3 gate on `qubit` equal to `matrix` up to a global phase.
QGate matrix_to_u3_gate(uint64_t qubit, const Eigen::Matrix2cd& matrix);

}  // namespace Korvo3
