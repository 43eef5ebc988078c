#pragma once
// Coupling maps, a small state-vector reference and the qubit permutations
// that relate a routed circuit to its logical circuit.

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "core/transpiler/TranspilerTestSupport.h"

namespace transpiler_test {

using EdgeList = std::vector<std::vector<int>>;
using Layout = std::unordered_map<int, int>;
using reference::Vector;

EdgeList line_edges(int n);

EdgeList ring_edges(int n);

EdgeList grid_edges(int rows, int cols);

// One hexagon with a qubit on each edge (a ring of 12) and the first qubits
// of the two neighbouring cells hanging off opposite corners.
EdgeList heavy_hexagon_edges();

TranspilationParameter routing_param(const EdgeList& edges, const std::string& method);

std::set<std::pair<int, int>> edge_set(const EdgeList& edges);

int node_count(const EdgeList& edges);

// Applies a unitary gate to every column of `states` (2^n rows).
void apply_gate(const QGate& gate, Matrix& states, size_t n);

void apply_gates(const std::vector<QGate>& gates, Matrix& states, size_t n);

// The basis map |x> -> |y> with bit layout[i] of y equal to bit i of x.
uint64_t permuted_index(uint64_t x, const Layout& layout);

Matrix permute_rows(const Matrix& states, const Layout& layout);

// Distance between a and b after removing the best global phase.
double phase_free_distance(const Matrix& a, const Matrix& b);

// Exact distribution of the classical bits written by measurements, by
// following both outcomes of every measurement.
std::map<uint64_t, double> outcome_distribution(const std::vector<QGate>& gates, size_t n);

}  // namespace transpiler_test
