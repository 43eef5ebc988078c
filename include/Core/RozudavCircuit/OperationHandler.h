#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {

// Walks circuit and program node lists by node kind. Instantiated for
// std::vector<QCircuitNode> and std::vector<QProgNode>.
struct OperationHandler {
  // Options: "all" non-zero expands every circuit and program into gates;
  // otherwise a node's name mapped to 1 expands it into gates, to any other
  // non-zero value into the expansion of its nodes, and absent or 0 keeps it whole.
  template <typename Node>
  static std::vector<QProgOperation> expand_circuit(const std::vector<Node>& nodes,
                                                    const std::map<std::string, int>& options);

  template <typename Node>
  static std::vector<QGate> gate_operations(const std::vector<Node>& nodes, bool only_two);
  template <typename Node>
  static void append_gate_operations(const std::vector<Node>& nodes, bool only_two, std::vector<QGate>& out);

  // Every index is looked up with a bounds check before anything changes:
  // on failure the nodes are left as they were.
  template <typename Node>
  static void remap(std::vector<Node>& nodes, const std::vector<size_t>& qubit_table,
                    const std::vector<size_t>& cbit_table);

  // The same renumbering without the copy: a failure can leave the nodes
  // partly renumbered, so callers run it on a copy they discard on failure.
  template <typename Node>
  static void remap_in_place(std::vector<Node>& nodes, const std::vector<size_t>& qubit_table,
                             const std::vector<size_t>& cbit_table);

  template <typename Node>
  static std::vector<std::vector<QProgOperation>> layers_of_operation(const std::vector<Node>& nodes,
                                                                      std::map<std::string, int> options);
};

}  // namespace Korvo3

namespace Utils {

// Greedy layering of operations given by their qubits: each layer lists the
// positions that can run side by side, never ahead of an earlier operation on
// a shared qubit. Empty entries land in no layer.
std::vector<std::vector<size_t>> seperate_into_different_layers(const std::vector<std::vector<size_t>>& ops);

}  // namespace Utils
