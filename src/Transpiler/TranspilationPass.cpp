/*
 * Holds the base pieces of a transpilation pass, builds the edge list of a named qubit layout, and
 * sorts gate types by their numeric value. A layout is first checked against the vertex limit,
 * then written out as pairs of vertex indices. The functions share no state, so they can be called
 * in any order.
 */
#include "Transpiler/TranspilationPass.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Transpiler/CouplingGraph.h"
#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

TranspilationPass::TranspilationPass(const std::string& name, int option) : m_name(name), m_option(option) {}

TranspilationPass::~TranspilationPass() = default;

SchedulingPass::SchedulingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void SchedulingPass::operate(DAGQCircuit&, const TranspilationParameter&) const {}

// Converts the circuit and returns the graph as built; the parameter is ignored and the graph
// overload is not called.
DAGQCircuit SchedulingPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  return graph;
}

namespace {

// A map the coupling graph would refuse is refused here, where its size is
// known, rather than after the caller has built and handed over its edges.
void check_vertex_count(const std::string& shape, int qubit_count, int64_t vertices, const std::string& form) {
  if (vertices <= kMaxCouplingVertices) return;
  throw std::invalid_argument(fmt::format(
      "generate_topology: the \"{}\" map for {} qubits is {} of {} vertices; a coupling graph holds at most {}",
      shape, qubit_count, form, vertices, kMaxCouplingVertices));
}

}  // namespace

// Lists each edge once, smaller index first. An unknown shape only warns and returns no edges,
// which TranspilationParameter takes as no coupling graph to prepare.
std::vector<std::vector<int>> generate_topology(int qubit_count, const std::string& shape) {
  std::vector<std::vector<int>> edges;
  if (shape == "all-to-all") {
    check_vertex_count(shape, qubit_count, qubit_count, "a complete graph");
    for (int i = 0; i < qubit_count; ++i)
      for (int j = i + 1; j < qubit_count; ++j) edges.push_back({i, j});
  } else if (shape == "square") {
    // Must precede the square root: a negative count would give NaN, which cannot be cast to int.
    if (qubit_count <= 0) return edges;
    // Always one more than the square root: 4 qubits get a 3 x 3 grid, and
    // 2,025 qubits already a 46 x 46 one.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(qubit_count))) + 1;
    // Widened before multiplying, since a side of 46341 squares to 2147488281, past a 32-bit int.
    check_vertex_count(shape, qubit_count, int64_t{side} * side, fmt::format("a {} x {} grid", side, side));
    for (int row = 0; row < side; ++row)
      for (int column = 0; column < side; ++column) {
        // Row-major numbering: with side 3, row 1 column 2 is node 5.
        const int node = row * side + column;
        // Linking only right and down avoids duplicates: node 4 of a 3 x 3 grid adds {4, 5} and
        // {4, 7}, node 8 nothing.
        if (column + 1 < side) edges.push_back({node, node + 1});
        if (row + 1 < side) edges.push_back({node, node + side});
      }
  } else if (shape == "linear") {
    check_vertex_count(shape, qubit_count, qubit_count, "a chain");
    for (int i = 0; i + 1 < qubit_count; ++i) edges.push_back({i, i + 1});
  } else {
    report_warning("Unknown topology type: " + shape + "\n");
  }
  return edges;
}

// Depends on the order of GateType's enumerators: renumbering them changes the answer. 12 lies
// between the two ranges and is excluded.
bool is_single_gate(GateType type) {
  const int value = static_cast<int>(type);
  return (value >= 2 && value <= 11) || (value >= 13 && value <= 21);
}

bool is_double_gate(GateType type) {
  const int value = static_cast<int>(type);
  return value >= 24 && value <= 35;
}

}  // namespace Korvo3
