#pragma once

#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// DAGQCircuit::from_qprog on a program's operations, taking them over: the
// gates move into the graph and the list is let go before the graph grows,
// so that a long program is not held once more while it is read.
void graph_from_operations(DAGQCircuit& graph, std::vector<QProgNode>&& nodes, bool check_control);

}  // namespace Korvo3::internal
