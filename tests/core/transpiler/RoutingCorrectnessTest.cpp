// Routed circuits against their logical circuits: every two-qubit gate on a
// coupling edge, the operator equal up to the layout permutations and a
// global phase, barriers in place and measured distributions unchanged.

#include <gtest/gtest.h>

#include <set>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/RoutingPass.h"
#include "core/transpiler/RoutingTestSupport.h"

namespace {

using namespace transpiler_test;

struct CouplingMap {
  const char* name;
  EdgeList edges;
};

const std::vector<CouplingMap>& coupling_maps() {
  static const std::vector<CouplingMap> maps = {
      {"line6", line_edges(6)},           {"ring8", ring_edges(8)},
      {"grid3x3", grid_edges(3, 3)},      {"grid2x5", grid_edges(2, 5)},
      {"heavy-hex14", heavy_hexagon_edges()},
  };
  return maps;
}

const char* const kMethods[] = {"default", "lookahead", "decay"};

// Random one- and two-qubit gates on n qubits with a barrier now and then.
std::vector<QGate> routing_circuit(size_t n, size_t count, uint64_t seed, int measure_every = 0) {
  auto gates = random_gates(n, count, seed, measure_every);
  std::mt19937_64 engine(seed ^ 0x5bd1e995u);
  std::vector<QGate> with_barriers;
  for (const QGate& gate : gates) {
    with_barriers.push_back(gate);
    if (engine() % 11 == 0) {
      const size_t a = engine() % n, b = (a + 1 + engine() % (n - 1)) % n;
      with_barriers.push_back(engine() % 2 ? QGate(BARRIER, {a, b}, {}) : QGate(BARRIER, {a}, {}));
    }
  }
  return with_barriers;
}

// A layer of one-qubit rotations on every qubit, so that the state entering
// the routed part is not a basis state.
std::vector<QGate> rotation_layer(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<QGate> layer;
  for (size_t q = 0; q < n; ++q) {
    layer.push_back(gate1(H, q));
    layer.push_back(gate1(RZ, q, {0.3 + double(engine() % 100) / 37.0}));
    layer.push_back(gate1(RX, q, {0.2 + double(engine() % 100) / 41.0}));
  }
  return layer;
}

// Every node holds a logical qubit: a random bijection on [0, nodes).
Layout random_full_layout(int nodes, uint64_t seed) {
  std::vector<int> physical(nodes);
  for (int i = 0; i < nodes; ++i) physical[i] = i;
  std::mt19937_64 engine(seed);
  std::shuffle(physical.begin(), physical.end(), engine);
  Layout layout;
  for (int i = 0; i < nodes; ++i) layout[i] = physical[i];
  return layout;
}

// Logical qubits missing from the layout go, in ascending order, to the
// nodes it leaves empty, so that the map is a bijection on [0, nodes).
Layout extended_layout(Layout layout, int nodes) {
  std::set<int> taken;
  for (const auto& [l, p] : layout) taken.insert(p);
  int next_logical = 0;
  for (int node = 0; node < nodes; ++node) {
    if (taken.count(node)) continue;
    while (layout.count(next_logical)) ++next_logical;
    layout[next_logical] = node;
  }
  return layout;
}

void expect_on_edges(const std::vector<QGate>& gates, const EdgeList& edges, const std::string& label) {
  const auto allowed = edge_set(edges);
  for (const QGate& gate : gates) {
    if (gate.gate_type() == BARRIER) continue;
    const auto qubits = gate.qubits();
    ASSERT_LE(qubits.size(), 2u) << label;
    if (qubits.size() == 2) {
      EXPECT_TRUE(allowed.count({int(qubits[0]), int(qubits[1])}))
          << label << ": " << gate.name() << " on " << qubits[0] << "," << qubits[1];
    }
  }
}

// The routed sequence keeps every barrier, with the same number of circuit
// gates (SWAPs aside) before each one.
void expect_barriers_in_place(const std::vector<QGate>& logical, const std::vector<QGate>& routed,
                              const std::string& label) {
  auto gates_before_barriers = [](const std::vector<QGate>& gates) {
    std::vector<std::pair<size_t, size_t>> marks;
    size_t count = 0;
    for (const QGate& gate : gates) {
      if (gate.gate_type() == BARRIER)
        marks.emplace_back(count, gate.qubits_num());
      else if (gate.gate_type() != SWAP)
        ++count;
    }
    return marks;
  };
  EXPECT_EQ(gates_before_barriers(logical), gates_before_barriers(routed)) << label;
}

// From |0...0>, the routed gates give the logical gates' state with its
// qubits where the final layout put them (up to a global phase).
void expect_state_from_zero_follows(const std::vector<QGate>& gates, const std::vector<QGate>& routed,
                                    const Layout& final_layout, int nodes, const std::string& label) {
  Matrix zero = Matrix::Zero(Eigen::Index(1) << nodes, 1);
  zero(0, 0) = 1;
  Matrix logical_out = zero, routed_out = zero;
  apply_gates(gates, logical_out, nodes);
  apply_gates(routed, routed_out, nodes);
  EXPECT_LT(phase_free_distance(routed_out, permute_rows(logical_out, final_layout)), 1e-8) << label;
}

std::vector<QGate> route(const std::vector<QGate>& gates, const EdgeList& edges, const std::string& method,
                         Layout& layout, bool run_layout_pass = false) {
  DAGQCircuit graph = graph_of(gates, false);
  graph.m_mapping = layout;
  const auto param = routing_param(edges, method);
  if (run_layout_pass) LayoutPass("default", 1).operate(graph, param);
  RoutingPass("default", 1).operate(graph, param);
  layout = graph.m_mapping;
  return graph.gate_list();
}

TEST(RoutingCorrectness, GivenMappingKeepsTheOperator) {
  uint64_t seed = 11;
  internal::reseed_random_generator(5);
  for (const auto& map : coupling_maps()) {
    const int nodes = node_count(map.edges);
    const size_t logical = std::min<size_t>(nodes, 8);
    for (const char* method : kMethods) {
      const std::string label = std::string(map.name) + " " + method;
      const auto gates = routing_circuit(logical, 40, ++seed);
      const Layout initial = random_full_layout(nodes, seed);
      Layout final_layout = initial;
      const auto routed = route(gates, map.edges, method, final_layout);
      expect_on_edges(routed, map.edges, label);
      expect_barriers_in_place(gates, routed, label);
      ASSERT_EQ(final_layout.size(), size_t(nodes)) << label;

      // Dense unitaries on maps of up to 8 nodes, random input states on larger ones.
      const Eigen::Index dim = Eigen::Index(1) << nodes;
      Matrix inputs = nodes <= 8 ? Matrix(Matrix::Identity(dim, dim)) : Matrix(Matrix::Random(dim, 4));
      Matrix logical_out = inputs;
      apply_gates(gates, logical_out, nodes);
      Matrix routed_out = permute_rows(inputs, initial);
      apply_gates(routed, routed_out, nodes);
      EXPECT_LT(phase_free_distance(routed_out, permute_rows(logical_out, final_layout)), 1e-8 * inputs.norm())
          << label;
    }
  }
}

TEST(RoutingCorrectness, TrialsKeepTheStateFromZero) {
  uint64_t seed = 101;
  internal::reseed_random_generator(7);
  for (const auto& map : coupling_maps()) {
    const int nodes = node_count(map.edges);
    const size_t logical = std::min<size_t>(nodes - 1, 9);
    for (const char* method : kMethods) {
      const std::string label = std::string(map.name) + " " + method;
      auto gates = rotation_layer(logical, ++seed);
      const auto body = routing_circuit(logical, 50, seed);
      gates.insert(gates.end(), body.begin(), body.end());
      Layout final_layout;
      const auto routed = route(gates, map.edges, method, final_layout);
      expect_on_edges(routed, map.edges, label);
      expect_barriers_in_place(gates, routed, label);
      ASSERT_EQ(final_layout.size(), size_t(nodes)) << label;

      expect_state_from_zero_follows(gates, routed, final_layout, nodes, label);
    }
  }
}

// Level 2's trials trade a gate's qubits after it where that helps, and
// route the kept start again: the state still follows the final layout, and
// a second call gives the same gates.
TEST(RoutingCorrectness, LevelTwoTrialsWithTradedQubitsKeepTheStateFromZero) {
  uint64_t seed = 301;
  size_t traded = 0;
  for (const auto& map : coupling_maps()) {
    const int nodes = node_count(map.edges);
    const size_t logical = std::min<size_t>(nodes - 1, 9);
    const std::string label = map.name;
    auto gates = rotation_layer(logical, ++seed);
    const auto body = routing_circuit(logical, 50, seed);
    gates.insert(gates.end(), body.begin(), body.end());
    const TranspilationParameter param(map.edges, "", "", "decay", "", "", "", 2, {});
    auto route_level_two = [&](Layout& layout) {
      DAGQCircuit graph = graph_of(gates, false);
      RoutingPass("default", 1).operate(graph, param);
      layout = graph.m_mapping;
      return graph.gate_list();
    };
    Layout final_layout, again_layout;
    const auto routed = route_level_two(final_layout);
    const auto again = route_level_two(again_layout);
    expect_on_edges(routed, map.edges, label);
    expect_barriers_in_place(gates, routed, label);
    ASSERT_EQ(final_layout.size(), size_t(nodes)) << label;
    EXPECT_EQ(again_layout, final_layout) << label;
    ASSERT_EQ(again.size(), routed.size()) << label;
    for (size_t i = 0; i < routed.size(); ++i) EXPECT_EQ(gate_text(again[i]), gate_text(routed[i])) << label;
    // A SWAP right after a two-qubit gate on its own pair.
    for (size_t i = 1; i < routed.size(); ++i)
      traded += routed[i].gate_type() == SWAP && routed[i - 1].qubits_num() == 2 &&
                routed[i - 1].gate_type() != SWAP && routed[i - 1].gate_type() != BARRIER &&
                std::set<size_t>{routed[i].qubits()[0], routed[i].qubits()[1]} ==
                    std::set<size_t>{routed[i - 1].qubits()[0], routed[i - 1].qubits()[1]};

    expect_state_from_zero_follows(gates, routed, final_layout, nodes, label);
  }
  EXPECT_GT(traded, 0u);
}

TEST(RoutingCorrectness, EmbeddedCircuitIsOnlyRelabelled) {
  uint64_t seed = 301;
  for (const auto& map : coupling_maps()) {
    const int nodes = node_count(map.edges);
    const size_t logical = std::min<size_t>(nodes, 6);
    // Two-qubit gates only between neighbours of a chain, which every map embeds.
    std::mt19937_64 engine(++seed);
    std::vector<QGate> gates = rotation_layer(logical, seed);
    for (int i = 0; i < 20; ++i) {
      const size_t a = engine() % (logical - 1);
      gates.push_back(i % 2 ? gate2(CNOT, a, a + 1) : gate2(CZ, a + 1, a));
      if (i % 7 == 3) gates.push_back(QGate(BARRIER, {a, a + 1}, {}));
    }
    Layout layout;
    const auto routed = route(gates, map.edges, "default", layout, true);
    ASSERT_FALSE(layout.empty()) << map.name;
    ASSERT_EQ(routed.size(), gates.size()) << map.name;
    expect_on_edges(routed, map.edges, map.name);
    const Layout full = extended_layout(layout, nodes);
    const Eigen::Index dim = Eigen::Index(1) << nodes;
    Matrix inputs = nodes <= 8 ? Matrix(Matrix::Identity(dim, dim)) : Matrix(Matrix::Random(dim, 4));
    Matrix logical_out = inputs;
    apply_gates(gates, logical_out, nodes);
    Matrix routed_out = permute_rows(inputs, full);
    apply_gates(routed, routed_out, nodes);
    EXPECT_LT(phase_free_distance(routed_out, permute_rows(logical_out, full)), 1e-8 * inputs.norm()) << map.name;
  }
}

TEST(RoutingCorrectness, MeasuredDistributionsUnchanged) {
  uint64_t seed = 501;
  internal::reseed_random_generator(9);
  const std::vector<CouplingMap> maps = {{"line6", line_edges(6)}, {"grid3x3", grid_edges(3, 3)}};
  for (const auto& map : maps) {
    const int nodes = node_count(map.edges);
    for (const char* method : kMethods) {
      for (bool given_mapping : {false, true}) {
        const std::string label = std::string(map.name) + " " + method + (given_mapping ? " given" : " trials");
        auto gates = rotation_layer(5, ++seed);
        // Measurements mid-circuit, several into the same classical bits.
        const auto body = routing_circuit(5, 36, seed, 6);
        gates.insert(gates.end(), body.begin(), body.end());
        Layout layout = given_mapping ? random_full_layout(nodes, seed) : Layout{};
        const auto routed = route(gates, map.edges, method, layout);
        expect_on_edges(routed, map.edges, label);
        size_t measures = 0;
        for (const QGate& gate : routed) measures += gate.gate_type() == Measure;
        size_t expected_measures = 0;
        for (const QGate& gate : gates) expected_measures += gate.gate_type() == Measure;
        EXPECT_EQ(measures, expected_measures) << label;
        const auto expected = outcome_distribution(gates, 5);
        const auto actual = outcome_distribution(routed, nodes);
        ASSERT_EQ(expected.size(), actual.size()) << label;
        for (const auto& [bits, probability] : expected) EXPECT_NEAR(actual.at(bits), probability, 1e-10) << label;
      }
    }
  }
}

TEST(RoutingCorrectness, LaterMeasurementIntoTheSameBitStaysLater) {
  // Qubit 1's measurement waits for nothing but would travel with its CNOT,
  // ahead of qubit 0's measurement, which is emitted at the end.
  const std::vector<QGate> gates = {gate1(X, 1), measure_node(0, 0), measure_node(1, 0), gate2(CNOT, 1, 2)};
  internal::reseed_random_generator(13);
  for (bool given_mapping : {false, true}) {
    Layout layout = given_mapping ? Layout{{0, 0}, {1, 1}, {2, 2}} : Layout{};
    const auto routed = route(gates, line_edges(3), "decay", layout);
    EXPECT_EQ(outcome_distribution(routed, 3), outcome_distribution(gates, 3)) << given_mapping;
    EXPECT_EQ(outcome_distribution(routed, 3).at(1), 1.0);
  }
}

}  // namespace
