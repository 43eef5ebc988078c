#pragma once

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

// Rewrites every gate of the graph into the standard kinds (CU, CZ, CP, ORACLE,
// CNOT, TOFFOLI, H, I, RX, RY, RZ, U1, U2, U3, U4, X, X1, Y, Y1, Z, Z1, S, P,
// T, Measure, BARRIER). A controlled gate is rewritten as its bare target
// operation, the controls are added to every produced gate and a phase gate
// on the controls restores the exact controlled operation. The nodes come
// back in order, numbered from 0, without edges; a kind the library cannot
// express raises std::runtime_error and leaves the graph unchanged.
void pre_handle(DAGQCircuit& graph);

}  // namespace Korvo3
