#pragma once

#include <cstdint>
#include <vector>

#include "Transpiler/OptimizationPass.h"

namespace Korvo3 {

namespace internal {
// The task phase of unitary_synthesis on `threads` threads (1 or 4). A
// failure on a worker is rethrown here after every worker has been joined.
// `dropped_phases`, if given, receives each block's left-out phase (task).
void run_block_tasks(const DAGQCircuit& graph, const std::vector<Block2q>& blocks,
                     std::vector<std::vector<QGate>>& outputs, std::vector<uint8_t>& flags, int threads,
                     std::vector<double>* dropped_phases = nullptr);
}  // namespace internal

}  // namespace Korvo3
