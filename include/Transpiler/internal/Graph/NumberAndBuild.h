#pragma once

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// reallocate_index() and then build(), in one walk of the list: for a pass
// that rewrote a few nodes of a long circuit. A node build() refuses is
// refused so here, the nodes all numbered and those from it on left
// without edges, as the two calls in turn leave them.
void number_and_build(DAGQCircuit& graph);
// reallocate_index() alone, the nodes ahead asked for as in number_and_build.
void number_in_order(DAGQCircuit& graph);

}  // namespace Korvo3::internal
