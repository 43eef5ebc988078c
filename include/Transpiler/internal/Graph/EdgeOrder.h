#pragma once
// The qubits a gate joins the gate graph on, in the order build() draws its
// edges, and the gates the graph refuses: one rule for the graph and for the
// roads that work on a list of gates without building one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::internal {

// Nodes and qubits of a graph stay below this.
inline constexpr uint64_t kGraphLimit = uint64_t{1} << 31;

// Whether build() takes the gate: one qubit, or two with a target, or a kind
// that only orders; every qubit below kGraphLimit.
bool graph_builds(const QGate& gate);

// The gate's qubits in build()'s order (controls then targets for a gate on
// one qubit or a kind that only orders; target, then control or second
// target for a gate on two), into `order`; a gate build() refuses raises
// what build() raises.
void edge_order(const QGate& gate, std::vector<size_t>& order);

}  // namespace Korvo3::internal
