#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// Puts each entry's gates right after the live node it names, drops the
// `removed` nodes and numbers the nodes left in order, in one walk of the
// list: what batch_insert, remove_vertexs_need_build and reallocate_index do
// in turn, without three walks of a long circuit for a few changed blocks.
// Edges are left to build(). Every index is checked first, so a refused call
// leaves the graph as it was.
void replace_nodes(DAGQCircuit& graph, std::vector<std::pair<uint64_t, std::vector<QGate>>>& inserts,
                   const std::vector<uint64_t>& removed);

}  // namespace Korvo3::internal
