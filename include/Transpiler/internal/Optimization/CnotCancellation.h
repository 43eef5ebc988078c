#pragma once
// Cancellation of CNOT pairs that meet once gates they commute with are moved
// out of the way.

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {
namespace internal {

// Two CNOTs on the same control c and target t cancel when every gate between
// them on c commutes with Z on c and every gate between them on t commutes
// with X on t (CX = (I + Z_c + X_t - Z_c X_t) / 2): RZ, phases and other
// CNOTs' controls on c, RX and other CNOTs' targets on t. A SWAP counts as
// three CNOTs, turned so that the first one meets an earlier CNOT where one
// waits, and stays a SWAP unless one of the three cancels. Measurements,
// resets, barriers and gates without a unitary operator stop every run on
// their qubits. True when a CNOT was removed; the graph is then rebuilt
// without edges. The operator is unchanged, global phase included.
bool cancel_commuting_cnots(DAGQCircuit& graph);

}  // namespace internal
}  // namespace Korvo3
