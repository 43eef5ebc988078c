#pragma once

#include <cstddef>
#include <vector>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// DAGQCircuit::collect_2q_blocks keeping only the blocks with at least
// `min_two_qubit_gates` two-qubit gates: the blocks are formed as there, the
// others are left out of the list. A long routed circuit forms a block at
// nearly every two-qubit gate, and most hold just that gate.
std::vector<Block2q> collect_2q_blocks(const DAGQCircuit& graph, size_t min_two_qubit_gates);

}  // namespace Korvo3::internal
