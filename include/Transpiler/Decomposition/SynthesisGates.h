#pragma once
// The gates the two-qubit synthesis emits, built through the gate builder.

#include <array>
#include <cstddef>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// A gate without controls as QGateImplementation::implement makes it, same
// checks and same refusal, the lists taken over instead of copied: the
// syntheses make their gates by the ten thousand.
QGate make_gate(GateType type, std::vector<size_t> targets, std::vector<double> parameters);

// RX, RY or RZ on qubit 0 with angle t.
QGate make_rx_gate(double t);
QGate make_ry_gate(double t);
QGate make_rz_gate(double t);

// CZ with target list [q0, q1].
QGate make_cz_gate(size_t q0, size_t q1);

// A U4 gate on q whose matrix is exactly M, global phase included:
// (alpha, beta, gamma, delta) with M = e^(i alpha) RZ(beta) RY(gamma) RZ(delta).
QGate make_u4_gate(size_t q, const Eigen::Matrix2cd& M);
// Those angles, and the gate made of them.
std::array<double, 4> u4_angles(const Eigen::Matrix2cd& M);
QGate make_u4_gate(size_t q, const std::array<double, 4>& angles);

}  // namespace Korvo3
