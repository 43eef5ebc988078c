// The standard maps of generate_topology against the coupling graph's vertex
// limit: a map too large for the router is refused where it is built, and
// every map that is built is taken and routed on.

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;

// Vertices of the square grid for n > 0 qubits, by integer arithmetic: the
// side is one more than the largest s with s * s <= n.
int64_t square_vertices(int64_t n) {
  int64_t s = 0;
  while ((s + 1) * (s + 1) <= n) ++s;
  return (s + 1) * (s + 1);
}

// The coupling graph takes the edges, and they name vertices 0 .. vertices - 1.
void expect_taken(const EdgeList& edges, int64_t vertices, const std::string& label) {
  EXPECT_NO_THROW({
    DAG graph(edges);
    EXPECT_EQ(int64_t(graph.m_nodes.size()), vertices) << label;
    EXPECT_EQ(int64_t(*graph.m_nodes.rbegin()) + 1, vertices) << label;
  }) << label;
}

TEST(TopologyLimit, RefusedWhereBuilt) {
  struct Case {
    const char* shape;
    int n;
    int64_t vertices;
    const char* error;  // nullptr: the map is built
  };
  const std::vector<Case> cases = {
      {"linear", 2047, 2047, nullptr},
      {"linear", 2048, 2048, nullptr},
      {"linear", 2049, 0,
       "generate_topology: the \"linear\" map for 2049 qubits is a chain of 2049 vertices; a coupling graph holds "
       "at most 2048"},
      {"linear", INT_MAX, 0,
       "generate_topology: the \"linear\" map for 2147483647 qubits is a chain of 2147483647 vertices; a coupling "
       "graph holds at most 2048"},
      {"all-to-all", 2047, 2047, nullptr},
      {"all-to-all", 2048, 2048, nullptr},
      {"all-to-all", 2049, 0,
       "generate_topology: the \"all-to-all\" map for 2049 qubits is a complete graph of 2049 vertices; a coupling "
       "graph holds at most 2048"},
      {"square", 1935, 1936, nullptr},
      {"square", 1936, 2025, nullptr},
      {"square", 2024, 2025, nullptr},
      {"square", 2025, 0,
       "generate_topology: the \"square\" map for 2025 qubits is a 46 x 46 grid of 2116 vertices; a coupling graph "
       "holds at most 2048"},
      {"square", 2048, 0,
       "generate_topology: the \"square\" map for 2048 qubits is a 46 x 46 grid of 2116 vertices; a coupling graph "
       "holds at most 2048"},
      {"square", 2049, 0,
       "generate_topology: the \"square\" map for 2049 qubits is a 46 x 46 grid of 2116 vertices; a coupling graph "
       "holds at most 2048"},
      {"square", INT_MAX, 0,
       "generate_topology: the \"square\" map for 2147483647 qubits is a 46341 x 46341 grid of 2147488281 vertices; "
       "a coupling graph holds at most 2048"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.shape) + " " + std::to_string(c.n);
    if (c.error)
      reference::expect_error<std::invalid_argument>([&] { generate_topology(c.n, c.shape); }, c.error);
    else
      expect_taken(generate_topology(c.n, c.shape), c.vertices, label);
  }
}

// Each grid side is met at both ends of its range of qubit counts, up to sides
// past the limit: a grid is built exactly when the coupling graph takes it.
TEST(TopologyLimit, SquareGridsBuiltExactlyWhenTaken) {
  for (int side = 1; side <= 47; ++side)
    for (int n : {side * side - 1, side * side}) {
      if (n <= 0) continue;
      const int64_t vertices = square_vertices(n);
      const std::string label = "square " + std::to_string(n);
      if (vertices > 2048) {
        EXPECT_THROW(generate_topology(n, "square"), std::invalid_argument) << label;
        EXPECT_THROW(DAG({{0, int(vertices) - 1}}), std::invalid_argument) << label;
      } else {
        expect_taken(generate_topology(n, "square"), vertices, label);
      }
    }
}

// The largest chain and grid go through the whole routing road: qubits placed
// at far ends of the map meet through SWAPs on coupling edges only, each gate
// of the circuit acts where the SWAPs so far have brought its qubits, and the
// final mapping is the initial one moved by those SWAPs.
TEST(TopologyLimit, LargestMapsAreRouted) {
  struct Case {
    int n;
    const char* shape;
    std::vector<int> places;  // physical qubit of logical qubit 0, 1, 2, 3
  };
  const std::vector<Case> cases = {
      {2048, "linear", {0, 2047, 1024, 5}},
      {2024, "square", {0, 44, 1980, 2024}},
  };
  const std::vector<QGate> circuit = {gate2(CNOT, 0, 3), gate1(H, 1), gate2(CZ, 1, 2), gate2(CNOT, 2, 0),
                                      gate2(CNOT, 3, 1)};
  for (const Case& c : cases) {
    internal::reseed_random_generator(7);
    const EdgeList edges = generate_topology(c.n, c.shape);
    Layout layout;
    for (int q = 0; q < 4; ++q) layout[q] = c.places[size_t(q)];
    DAGQCircuit graph = graph_of(circuit, false);
    graph.m_mapping = layout;
    RoutingPass("default", 1).operate(graph, routing_param(edges, "decay"));

    const auto allowed = edge_set(edges);
    std::map<int, int> logical_at;  // physical -> logical, for the circuit's qubits
    for (const auto& [logical, physical] : layout) logical_at[physical] = logical;
    std::multiset<std::pair<GateType, std::vector<int>>> waiting;
    for (const QGate& gate : circuit) waiting.insert({gate.gate_type(), as_ints(gate.qubits())});
    for (const QGate& gate : graph.gate_list()) {
      const std::vector<int> qubits = as_ints(gate.qubits());
      if (qubits.size() == 2) {
        EXPECT_TRUE(allowed.count({qubits[0], qubits[1]})) << c.shape;
      }
      if (gate.gate_type() == SWAP) {
        std::map<int, int> moved;
        for (int end = 0; end < 2; ++end)
          if (logical_at.count(qubits[end])) moved[qubits[1 - end]] = logical_at[qubits[end]];
        logical_at.erase(qubits[0]);
        logical_at.erase(qubits[1]);
        logical_at.insert(moved.begin(), moved.end());
        continue;
      }
      std::vector<int> logical;
      for (int q : qubits) logical.push_back(logical_at.count(q) ? logical_at[q] : -1);
      const auto found = waiting.find({gate.gate_type(), logical});
      ASSERT_NE(found, waiting.end()) << c.shape << ": " << gate.name() << " on physical " << qubits[0];
      waiting.erase(found);
    }
    EXPECT_TRUE(waiting.empty()) << c.shape;
    for (const auto& [physical, logical] : logical_at) {
      EXPECT_EQ(graph.m_mapping.at(logical), physical) << c.shape;
    }
  }
}

// A chip description is filled by its caller; the transpiler takes the
// largest chain as a chip and refuses one vertex more with the coupling
// graph's own error, before any pass runs.
TEST(TopologyLimit, ChipMapsMeetTheSameLimit) {
  internal::reseed_random_generator(11);
  QProg prog;
  prog << gate1(H, 0) << gate2(CNOT, 0, 1);
  ChipBackend chip;
  chip.m_coupling_edges = generate_topology(2048, "linear");
  chip.m_gate_names = {"CNOT", "U3"};
  Transpiler transpiler;
  const std::vector<QGate> pairs = transpiler.transpile(prog, chip, {}, 0).gate_operations(true);
  ASSERT_FALSE(pairs.empty());
  for (const QGate& gate : pairs) {
    const auto q = gate.qubits();
    EXPECT_EQ(std::max(q[0], q[1]) - std::min(q[0], q[1]), 1u) << gate.name();
  }
  chip.m_coupling_edges.push_back({2047, 2048});
  reference::expect_error<std::invalid_argument>([&] { transpiler.transpile(prog, chip, {}, 0); },
                                                 "coupling edge [2047, 2048] names vertex 2048 outside [0, 2048)");
}

}  // namespace
