#pragma once
// Gates without a unitary operator (projectors, and oracles whose matrix is
// not unitary) act on a state but cannot be merged into another gate: a fused
// block, a merged run or a synthesised circuit stands only for a unitary.
// Every road that merges gates applies such a gate on its own, in its place.

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::internal {

// P0, P1, P00 and P11 under any controls, and ORACLE gates whose matrix is
// not unitary within the oracle precision (1e-6).
bool is_non_unitary_gate(const QGate& gate);

}  // namespace Korvo3::internal
