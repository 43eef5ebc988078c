// Read-only analyses of a built gate dependency graph.

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Transpiler/internal/Graph/TwoQubitBlocks.h"
#include "core/transpiler/TranspilerTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;
using Runs = std::vector<std::vector<int>>;

// The three gates form one chain through shared qubits: node 0 meets node 1 on qubit 0, and node 1
// meets node 2 on qubit 1. Nothing can run side by side, so the layers hold one node apiece and
// the depth equals the gate count, 3.
TEST(GraphAnalysis, NeighboursLayersAndDepth) {
  auto graph = graph_of({gate1(H, 0), gate2(CNOT, 0, 1), gate1(X, 1)});
  EXPECT_EQ(graph.edges(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(graph.in_edges(1), (std::vector<std::vector<uint64_t>>{{0, 1}}));
  EXPECT_EQ(graph.out_edges(1), (std::vector<std::vector<uint64_t>>{{1, 2}}));
  EXPECT_EQ(graph.out_degree(1), 1u);
  EXPECT_EQ(graph.in_degree(0), 0u);
  EXPECT_EQ(graph.layers(), (Runs{{0}, {1}, {2}}));
  EXPECT_EQ(graph.get_depth(), 3u);
  EXPECT_EQ(graph.two_qubit_gate_nodes(), std::vector<int>{1});
  EXPECT_EQ(graph.two_qubit_gates().size(), 1u);

  // The two H gates share no qubit, so both land in the first layer and the CNOT waits for both:
  // three gates, but only two layers.
  auto joined = graph_of({gate1(H, 0), gate1(H, 1), gate2(CNOT, 0, 1)});
  EXPECT_EQ(joined.layers(), (Runs{{0, 1}, {2}}));
  EXPECT_EQ(DAGQCircuit().get_depth(), 0u);
}

// The measurement of qubit 0 depends on the H before it, so it falls into the second layer, while
// X on the untouched qubit 1 joins the first. The front layer holds the gates with no predecessor,
// which leaves the measurement out.
TEST(GraphAnalysis, MeasurementsTakePartInTheOrder) {
  auto graph = graph_of({gate1(H, 0), measure_node(0, 0), gate1(X, 1)});
  EXPECT_EQ(graph.layers(), (Runs{{0, 2}, {1}}));
  const auto front = graph.get_initial_front_layer_gates();
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(front[0].gate_type(), H);
  EXPECT_EQ(front[1].gate_type(), X);
}

TEST(GraphAnalysis, QubitViewAndLongestPath) {
  // The view is indexed by qubit and runs up to the highest one used: a lone gate on qubit 2 gives
  // empty lists for qubits 0 and 1, then the list with node 0.
  EXPECT_EQ(graph_of({gate1(H, 2)}).to_qubits_dag(), (Runs{{}, {}, {0}}));
  EXPECT_TRUE(DAGQCircuit().longest_path().empty());
  // Two independent chains, nodes 0 to 1 on qubit 0 and nodes 2 to 4 on qubit 1; the path with
  // three nodes wins over the one with two.
  auto chains = graph_of({gate1(H, 0), gate1(X, 0), gate1(H, 1), gate1(X, 1), gate1(Z, 1)});
  EXPECT_EQ(chains.longest_path(), (std::vector<int>{2, 3, 4}));
}

TEST(GraphAnalysis, Runs) {
  auto graph = graph_of({gate1(H, 0), gate1(T, 0), gate1(S, 0), gate2(CNOT, 0, 1)});
  // The flag picks the kind of run: true gathers the one-qubit gates 0, 1, 2, and false gathers
  // the CNOT that ends them, a run of length one. The overload with a set gathers gates of the
  // listed types instead.
  EXPECT_EQ(graph.collect_runs(true), (Runs{{0, 1, 2}}));
  EXPECT_EQ(graph.collect_runs(false), (Runs{{3}}));
  EXPECT_EQ(graph_of({gate2(CNOT, 0, 1), gate2(CNOT, 0, 1)}).collect_runs(std::set<GateType>{CNOT}), (Runs{{0, 1}}));
  // A measurement ends a run and never joins one.
  auto measured = graph_of({gate1(H, 0), measure_node(0, 0), gate1(X, 0)});
  EXPECT_EQ(measured.collect_runs(true), (Runs{{0}, {2}}));
  // Naming Measure in the set makes no difference: the runs stay the same as with the flag, split
  // around node 1.
  EXPECT_EQ(measured.collect_runs(std::set<GateType>{H, Measure, X}), (Runs{{0}, {2}}));
}

TEST(GraphAnalysis, BlockOfTheWorkedExample) {
  auto graph = graph_of({gate1(H, 0), gate1(X, 1), gate2(CNOT, 0, 1), gate1(Z, 0), gate2(CZ, 0, 1)});
  const auto blocks = graph.collect_2q_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].qubits, (std::vector<uint64_t>{0, 1}));
  // Compared as a set because only membership matters here: the H and X ahead of the CNOT and the
  // Z between the two-qubit gates are all drawn into the one block on qubits 0 and 1.
  EXPECT_EQ(std::set<uint64_t>(blocks[0].nodes.begin(), blocks[0].nodes.end()), (std::set<uint64_t>{0, 1, 2, 3, 4}));
}

TEST(GraphAnalysis, BlocksStopAtMeasurements) {
  // CNOT, H, measure of qubit 1, CNOT: the second CNOT must stay outside.
  auto graph = graph_of({gate2(CNOT, 0, 1), gate1(H, 0), measure_node(1, 0), gate2(CNOT, 0, 1)});
  const auto blocks = graph.collect_2q_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // The H on qubit 0 is not behind the measurement, so it still joins the first CNOT. Node 2, the
  // measurement, belongs to neither block.
  EXPECT_EQ(blocks[0].nodes, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(blocks[1].nodes, (std::vector<uint64_t>{3}));
}

TEST(GraphAnalysis, WideSuccessorOfABlockIsAnError) {
  auto graph = graph_of({gate2(CNOT, 0, 1), QGate(TOFFOLI, {0, 1, 2}, {})}, false);
  // The edge is made by hand because build() refuses a three-qubit gate; without it the CNOT's
  // block would have no wide successor to run into.
  graph.add_edge(uint64_t{0}, uint64_t{1});
  reference::expect_error<std::runtime_error>([&] { graph.collect_2q_blocks(); },
                                              "collect_2q_blocks not support more then 2q gate.");
}

// Replacing every block by the product of its gates at its last two-qubit
// gate keeps the circuit's operator; no block reaches across a measurement.
TEST(GraphAnalysis, CollapsedBlocksKeepTheOperator) {
  const size_t n = 4;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const auto gates = random_gates(n, 40, seed);
    auto graph = graph_of(gates);
    const auto blocks = graph.collect_2q_blocks();
    std::map<uint64_t, Matrix> product_at;
    std::set<uint64_t> in_block;
    for (const auto& block : blocks) {
      // Operators are taken over all four qubits, so the matrices are 16 by 16 and block products
      // can be multiplied with single gates directly.
      Matrix product = Matrix::Identity(1 << n, 1 << n);
      uint64_t anchor = block.nodes.front();
      for (uint64_t index : block.nodes) {
        const QGate& gate = graph.node_at(index)->gate;
        // A later gate multiplies from the left, so the block's nodes must be listed in an order
        // in which they can be executed.
        product = embedded(gate, n) * product;
        // One-qubit gates after the last two-qubit gate do not move the anchor. A block of H,
        // CNOT, T is therefore placed where its CNOT stands.
        if (gate.qubits_num() == 2) anchor = index;
        for (size_t q : gate.qubits())
          EXPECT_NE(std::find(block.qubits.begin(), block.qubits.end(), q), block.qubits.end());
        EXPECT_TRUE(in_block.insert(index).second) << "node in two blocks";
      }
      product_at[anchor] = product;
    }
    Matrix collapsed = Matrix::Identity(1 << n, 1 << n);
    // Walks the whole list once: an anchor contributes its block's product, the block's other
    // nodes contribute nothing, and a node outside the blocks contributes its own gate. Had a
    // block skipped over a gate on its qubits that does not commute with it, the result would
    // differ from the plain product.
    for (const auto& node : graph.m_node_list) {
      if (product_at.count(node.index))
        collapsed = product_at[node.index] * collapsed;
      else if (!in_block.count(node.index))
        collapsed = embedded(node.gate, n) * collapsed;
    }
    EXPECT_LT((collapsed - operator_of(gates, n)).norm(), 1e-9) << seed;
  }
}

// The list synthesis reads keeps the blocks of two or more two-qubit gates,
// formed exactly as in the whole list: the blocks left out must not change
// how the later ones grow.
TEST(GraphAnalysis, BlocksKeptByTwoQubitCountAreTheWholeListsBlocks) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // The circuits use 3, 4 or 5 qubits depending on the seed; seed 1 gives 4, for example.
    auto graph = graph_of(random_gates(3 + seed % 3, 80, seed, seed % 2 ? 7 : 0));
    const auto all = graph.collect_2q_blocks();
    for (size_t minimum : {1, 2, 3}) {
      std::vector<Block2q> expected;
      for (const auto& block : all) {
        size_t two_qubit = 0;
        // The comparison adds 0 or 1 per node. A block of H, CNOT, CZ counts 2, so it is expected
        // for the minimums 1 and 2 and dropped for 3.
        for (uint64_t index : block.nodes) two_qubit += graph.node_at(index)->gate.qubits_num() == 2;
        if (two_qubit >= minimum) expected.push_back(block);
      }
      const auto kept = internal::collect_2q_blocks(graph, minimum);
      ASSERT_EQ(kept.size(), expected.size()) << minimum;
      // Blocks are matched by position and their nodes in order, so a change in the order of
      // blocks or within one fails too.
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].qubits, expected[i].qubits);
        EXPECT_EQ(kept[i].nodes, expected[i].nodes);
      }
    }
  }
}

TEST(GraphAnalysis, NoBlockSpansAMeasurement) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    auto graph = graph_of(random_gates(3, 50, seed, 5));
    std::map<uint64_t, size_t> position;
    // The right side of an assignment is evaluated first, so size() is read before the new entry
    // exists and positions run 0, 1, 2 in list order. Positions are used because an index names a
    // node, not its place.
    for (const auto& node : graph.m_node_list) position[node.index] = position.size();
    for (const auto& block : graph.collect_2q_blocks()) {
      // The starting values make the first node of the block set both ends of the span.
      size_t first = SIZE_MAX, last = 0;
      for (uint64_t index : block.nodes) {
        first = std::min(first, position[index]);
        last = std::max(last, position[index]);
      }
      for (const auto& node : graph.m_node_list) {
        if (node.gate.gate_type() != Measure) continue;
        const size_t q = node.gate.m_target_qubits[0];
        if (position[node.index] < first || position[node.index] > last) continue;
        // A measurement inside the block's span must not sit between block gates on its qubit.
        bool before = false, after = false;
        for (uint64_t index : block.nodes) {
          const auto qs = graph.node_at(index)->gate.qubits();
          // Block gates on the other qubit alone say nothing about this measurement, so they set
          // neither flag. With CNOT at position 0, a measurement of qubit 1 at 2 and a CNOT at 3
          // in the same block, both flags would be set and the check would fail.
          if (std::find(qs.begin(), qs.end(), q) == qs.end()) continue;
          (position[index] < position[node.index] ? before : after) = true;
        }
        EXPECT_FALSE(before && after) << "seed " << seed;
      }
    }
  }
}

}  // namespace
