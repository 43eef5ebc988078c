// Optimisation levels, CNOT cancellation, one-qubit run merging and two-qubit
// block collapsing.

#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "OptimiseTestSupport.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "reference/ErrorAssertions.h"

using namespace optimise_test;

namespace {

TranspilationParameter level(int value) { return TranspilationParameter({}, "", "", "", "", "", "", value, {}); }

std::vector<GateType> kinds_of(const std::vector<QGate>& gates) {
  std::vector<GateType> kinds;
  for (const auto& g : gates) kinds.push_back(g.gate_type());
  return kinds;
}

// CNOT is listed twice, so about three draws in ten give a two-qubit gate and blocks form often.
const std::vector<GateType> kMixedKinds{H, X, T, S, RZ, RX, RY, CNOT, CZ, CNOT};

}  // namespace

// Level 0 has to leave a graph alone, so one without edges stays without them. Among the names
// tried, one that differs from pre only in case or by a trailing space already counts as not pre.
TEST(OptimizationPass, LevelDispatchAndErrors) {
  const OptimizationPass pre("pre", 1), post("post", 1);
  EXPECT_TRUE(pre.m_is_pre);
  for (const char* name : {"post", "Pre", "pre ", ""}) EXPECT_FALSE(OptimizationPass(name, 1).m_is_pre) << name;
  const auto gates = random_circuit(3, 20, 1, kMixedKinds);
  DAGQCircuit unbuilt = graph_of(gates, false);
  pre.operate(unbuilt, level(0));
  EXPECT_TRUE(unbuilt.edges().empty());
  EXPECT_EQ(unbuilt.get_num_gates(), gates.size());
  // An unsupported level has to be refused before the graph is changed, so gate count and edges
  // are compared with their values from before the call.
  for (int bad : {3, -1}) {
    DAGQCircuit graph = graph_of(gates);
    const auto edges = graph.edges();
    EXPECT_EQ(reference::error_text([&] { pre.operate(graph, level(bad)); }), "optimization_level only supports 0,1,2");
    EXPECT_EQ(graph.get_num_gates(), gates.size());
    EXPECT_EQ(graph.edges(), edges);
  }
  EXPECT_EQ(reference::error_text([&] { pre.operate(QCircuit(), level(1)); }),
            "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an "
            "unimplemented function");
  // "post" with a layout found but no mapping does nothing, not even build.
  DAGQCircuit skipped = graph_of(gates, false);
  skipped.m_layout_found = true;
  post.operate(skipped, level(2));
  EXPECT_TRUE(skipped.edges().empty());
  EXPECT_EQ(skipped.get_num_gates(), gates.size());
}

TEST(OptimizationPass, CnotCancellationTable) {
  const QGate c01(CNOT, {0, 1}, {}), c10(CNOT, {1, 0}, {}), h1(H, {1}, {});
  struct Case {
    std::vector<QGate> gates;
    size_t left;
  };
  // Equal CNOTs cancel in pairs, so a run of three leaves one. CNOTs with control and target
  // swapped do not match, and an H on the target between two equal CNOTs blocks the cancellation.
  // In the fourth row each equal pair cancels separately.
  const std::vector<Case> cases{{{c01, c01}, 0}, {{c01, c01, c01}, 1}, {{c01, c10}, 2},
                                {{c01, c01, c10, c10}, 0}, {{c01, h1, c01}, 3}};
  for (const auto& c : cases) {
    DAGQCircuit graph = graph_of(c.gates);
    OptimizationPass("pre", 1).remove_cx(graph);
    EXPECT_EQ(graph.get_num_gates(), c.left);
    EXPECT_LT(distance_with_phase(operator_of(graph.gate_list(), 2), operator_of(c.gates, 2)), 1e-12);
  }
}

TEST(OptimizationPass, OneQubitMergingEdgeCases) {
  const OptimizationPass pass("pre", 1);
  const auto merged = [&](const std::vector<QGate>& gates) {
    DAGQCircuit graph = graph_of(gates);
    pass.merge_q1_gate(graph);
    // merge_q1_gate leaves the graph without edges, so code that needs them afterwards has to
    // build again. The lambda reads only the gate list.
    EXPECT_TRUE(graph.edges().empty());
    return graph.gate_list();
  };
  EXPECT_TRUE(merged({QGate(H, {0}, {}), QGate(H, {0}, {})}).empty());
  EXPECT_TRUE(merged({QGate(S, {0}, {}).dagger(), QGate(S, {0}, {})}).empty());
  // The two rotations become one U4 equal to RZ(0.8), and the CNOT ends the run. The comparison
  // allows no phase difference.
  const std::vector<QGate> rz_cnot{QGate(RZ, {0}, {0.3}), QGate(RZ, {0}, {0.5}), QGate(CNOT, {0, 1}, {})};
  const auto out = merged(rz_cnot);
  EXPECT_EQ(kinds_of(out), (std::vector<GateType>{U4, CNOT}));
  EXPECT_LT(distance_with_phase(operator_of(out, 2), operator_of(rz_cnot, 2)), 1e-12);
  const auto single = merged({QGate(T, {3}, {})});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].gate_type(), U4);
  EXPECT_EQ(single[0].qubits(), std::vector<size_t>{3});
  // Measurements and one-qubit barriers, ECHO and IDLE end a run and stay.
  for (GateType closing : {Measure, BARRIER, ECHO, IDLE}) {
    // The closing gate has to part the two H gates. If the merge looked past it, they would cancel
    // and only the closing gate would be left.
    const auto kept = merged({QGate(H, {0}, {}), QGate(closing, {0}, {0}), QGate(H, {0}, {})});
    EXPECT_EQ(kinds_of(kept), (std::vector<GateType>{U4, closing, U4})) << int(closing);
  }
  // The list form keeps an identity run.
  const auto list = pass.merge_q1_gate({QGate(H, {0}, {}), QGate(H, {0}, {})}, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_LT(distance_up_to_phase(list[0].matrix(true), Matrix::Identity(2, 2)), 1e-12);
  EXPECT_THROW(pass.merge_q1_gate({QGate(H, {2}, {})}, 1), std::out_of_range);
}

TEST(OptimizationPass, LevelsKeepTheOperatorOnRandomCircuits) {
  for (size_t n : {2, 4, 10}) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const auto gates = random_circuit(n, 12 * n, 100 * n + seed, kMixedKinds);
      // Three states stand in for the operator: at n = 10 that is 1024 by 3 numbers instead of
      // 1024 by 1024. One phase is fitted over all three columns, so an error that gives them
      // different phases still shows.
      const Matrix states = random_states(n, 3, seed);
      const Matrix expected = applied(gates, states);
      for (int lvl : {1, 2}) {
        for (const char* name : {"pre", "post"}) {
          // Only the post pass at level 2 gets a graph without edges; the other three combinations
          // start from a built one.
          DAGQCircuit graph = graph_of(gates, lvl == 1 || std::string(name) == "pre");
          OptimizationPass(name, 1).operate(graph, level(lvl));
          const auto result = graph.gate_list();
          EXPECT_LT(distance_up_to_phase(applied(result, states), expected), 1e-8) << n << " " << seed << " " << lvl;
          // With the phase the pass recorded, the states are the same exactly.
          EXPECT_LT(distance_with_phase(std::polar(1.0, graph.m_global_phase) * applied(result, states), expected), 1e-8)
              << n << " " << seed << " " << lvl;
          if (lvl == 2) {
            EXPECT_LE(two_qubit_count(result), two_qubit_count(gates));
          }
        }
      }
    }
  }
}

// A block or run that is the identity up to a phase is left out, and its
// phase recorded in the graph: the operator times that phase is the input's.
TEST(OptimizationPass, LeftOutPhasesAreRecorded) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    std::vector<QGate> gates;
    int level;
    bool loses_a_phase;
  };
  const QGate cz(CZ, {0, 1}, {}), cnot(CNOT, {0, 1}, {});
  // CZ and S are diagonal and commute, so CZ S CZ is S, whose determinant is i; scaling it to
  // determinant 1 leaves out i^(1/2). For Z the determinant is -1 and the factor i. X Z squares to
  // -I, and RZ(2 pi) is diag(e^(-i pi), e^(i pi)) = -I. In T T S+ the phases on state 1 add to
  // pi/4 + pi/4 - pi/2 = 0, so nothing is lost.
  const std::vector<Case> cases{
      {"CZ S(0) CZ: S, a factor i^(1/2) I left out", {cz, QGate(S, {0}, {}), cz}, 2, true},
      {"CZ Z(0) CZ: Z, a factor i I left out", {cz, QGate(Z, {0}, {}), cz}, 2, true},
      {"CNOT CNOT", {cnot, cnot}, 2, false},
      {"X Z X Z = -I", {QGate(X, {0}, {}), QGate(Z, {0}, {}), QGate(X, {0}, {}), QGate(Z, {0}, {}), cz}, 1, true},
      {"T T S+ = I", {QGate(T, {1}, {}), QGate(T, {1}, {}), QGate(S, {1}, {}).dagger(), cz}, 1, false},
      {"RZ(2 pi) = -I", {QGate(RZ, {0}, {2 * pi}), cz}, 1, true},
  };
  for (const auto& c : cases) {
    DAGQCircuit graph = graph_of(c.gates);
    const double before = 0.5;  // a phase recorded before the pass stays
    graph.m_global_phase = before;
    OptimizationPass("pre", 1).operate(graph, level(c.level));
    // The pass has to add to the recorded phase. If it overwrote the 0.5, this difference would be
    // off by -0.5 and the operator check below would fail.
    const double left_out = graph.m_global_phase - before;
    // remainder folds the difference into [-pi, pi], so a recorded 2 pi counts as no phase, while
    // -I gives pi or -pi and exceeds the threshold.
    EXPECT_EQ(std::abs(std::remainder(left_out, 2 * pi)) > 1e-3, c.loses_a_phase) << c.name;
    EXPECT_LT(distance_with_phase(std::polar(1.0, left_out) * operator_of(graph.gate_list(), 2), operator_of(c.gates, 2)),
              1e-12)
        << c.name;
    // The record travels with copies and moves of the graph, and a new
    // program starts it afresh.
    const DAGQCircuit copy(graph);
    EXPECT_EQ(copy.m_global_phase, graph.m_global_phase) << c.name;
    DAGQCircuit moved;
    moved = DAGQCircuit(graph);
    EXPECT_EQ(moved.m_global_phase, graph.m_global_phase) << c.name;
    moved.from_qprog(QProg(), false, false);
    EXPECT_EQ(moved.m_global_phase, 0.0) << c.name;
  }
}

TEST(OptimizationPass, BlockCollapsingEdgeCases) {
  const OptimizationPass pass("pre", 1);
  DAGQCircuit ones = graph_of({QGate(H, {0}, {}), QGate(T, {1}, {})});
  EXPECT_FALSE(pass.unitary_synthesis(ones));
  // The return value tells whether a block was replaced. A single CNOT is not worth collapsing,
  // even with one-qubit gates around it, and all three gates stay.
  DAGQCircuit lone = graph_of({QGate(H, {0}, {}), QGate(CNOT, {0, 1}, {}), QGate(T, {1}, {})});
  EXPECT_FALSE(pass.unitary_synthesis(lone));
  EXPECT_EQ(lone.get_num_gates(), 3u);

  // Two equal CNOTs multiply to the identity, so the block vanishes with no gate in its place. The
  // second call finds an empty graph and returns false.
  DAGQCircuit pair = graph_of({QGate(CNOT, {0, 1}, {}), QGate(CNOT, {0, 1}, {})});
  EXPECT_TRUE(pass.unitary_synthesis(pair));
  EXPECT_EQ(pair.get_num_gates(), 0u);
  EXPECT_FALSE(pass.unitary_synthesis(pair));

  const std::vector<QGate> swapish{QGate(CNOT, {0, 1}, {}), QGate(CNOT, {1, 0}, {})};
  DAGQCircuit two = graph_of(swapish);
  EXPECT_TRUE(pass.unitary_synthesis(two));
  ASSERT_EQ(two.get_num_gates(), 1u);
  EXPECT_EQ(two.gate_list()[0].gate_type(), ORACLE);
  EXPECT_LT(distance_with_phase(operator_of(two.gate_list(), 2), operator_of(swapish, 2)), 1e-12);

  const std::vector<QGate> czs{QGate(CZ, {5, 2}, {}), QGate(H, {5}, {}), QGate(CZ, {5, 2}, {})};
  DAGQCircuit cz = graph_of(czs);
  EXPECT_TRUE(pass.unitary_synthesis(cz));
  ASSERT_EQ(cz.get_num_gates(), 1u);
  // The oracle lists its qubits in ascending order although the CZ gates name 5 first, so its
  // matrix has to be arranged for (2, 5). The H acts on qubit 5 alone, so the operator check below
  // would catch a matrix left in the order (5, 2).
  EXPECT_EQ(cz.gate_list()[0].qubits(), (std::vector<size_t>{2, 5}));
  EXPECT_LT(distance_with_phase(operator_of(cz.gate_list(), 6), operator_of(czs, 6)), 1e-12);

  // The replacement stands where the block's last two-qubit gate stood.
  const std::vector<QGate> placed{QGate(CNOT, {0, 1}, {}), QGate(H, {2}, {}), QGate(CNOT, {1, 0}, {}),
                                  QGate(X, {3}, {})};
  DAGQCircuit order = graph_of(placed);
  EXPECT_TRUE(pass.unitary_synthesis(order));
  EXPECT_EQ(kinds_of(order.gate_list()), (std::vector<GateType>{H, ORACLE, X}));
}

TEST(OptimizationPass, TensorProducts) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Matrix a = reference::random_unitary(2, seed), b = reference::random_unitary(2, seed + 50);
    if (seed == 5) a << 0, 1, cd(0, 1), 0;  // zero top-left entry: the second sub-block leads
    const Eigen::Matrix4cd U = reference::kron(a, b);
    EXPECT_TRUE(is_tensor_product(U));
    Eigen::Matrix2cd A, B;
    decomposeTensorProduct(U, A, B);
    // Determinant 1 fixes B only up to sign, since -B has it too, and A changes sign with it. The
    // product is therefore compared and not the factors. It has to match without phase freedom, so
    // A carries the whole phase.
    EXPECT_LT((reference::kron(A, B) - Matrix(U)).norm(), 1e-10) << seed;
    EXPECT_NEAR(std::abs(B.determinant() - 1.0), 0.0, 1e-10);
    EXPECT_FALSE(is_tensor_product(reference::random_unitary(4, seed + 7)));
  }
  Eigen::Matrix4cd cnot = Eigen::Matrix4cd::Zero();
  cnot(0, 0) = cnot(1, 3) = cnot(2, 2) = cnot(3, 1) = 1;
  EXPECT_FALSE(is_tensor_product(cnot));
  // No caller passes such a matrix today; its singular values are never computed.
  Eigen::Matrix4cd with_nan = Eigen::Matrix4cd::Identity();
  with_nan(2, 1) = std::nan("");
  reference::expect_error<std::runtime_error>(
      [&] { is_tensor_product(with_nan); },
      "is_tensor_product: the singular value decomposition of the 4x4 rearranged two-qubit matrix was refused: an "
      "element is NaN or infinite, or too large in magnitude");
}

namespace {

// Blocks separated by measurements: each block is CNOT(0, 1), CNOT(1, 0).
std::vector<QGate> separated_blocks(size_t count, size_t broken) {
  std::vector<QGate> gates;
  for (size_t i = 0; i < count; ++i) {
    gates.push_back(QGate(CNOT, {0, 1}, {}));
    // Passing broken equal to count matches no index and gives a list without the bad gate.
    if (i == broken) {
      // A valid oracle is made first and its matrix replaced afterwards, so the size mismatch
      // comes up only when unitary_synthesis works on the block.
      QGate bad = QOracle({0}, Matrix::Identity(2, 2));
      bad.m_matrix = Matrix::Identity(4, 4);  // a one-qubit gate without a one-qubit matrix
      gates.push_back(bad);
    }
    gates.push_back(QGate(CNOT, {1, 0}, {}));
    gates.push_back(QGate(Measure, {0}, {0}));
    gates.push_back(QGate(Measure, {1}, {1}));
  }
  return gates;
}

}  // namespace

TEST(OptimizationPass, BlocksOnWorkerThreadsMatchTheSequentialResult) {
  const OptimizationPass pass("pre", 1);
  for (size_t count : {999, 1000, 1003}) {
    DAGQCircuit graph = graph_of(separated_blocks(count, count));
    const auto blocks = graph.collect_2q_blocks();
    ASSERT_EQ(blocks.size(), count);
    // Both result vectors are sized in advance, with one slot per block, so tasks need not grow a
    // shared container. The flags are bytes and not vector<bool>, whose packed bits would make
    // concurrent writes to neighbouring entries a data race.
    std::vector<std::vector<QGate>> sequential(count), threaded(count);
    std::vector<uint8_t> flags1(count, 0), flags4(count, 0);
    internal::run_block_tasks(graph, blocks, sequential, flags1, 1);
    internal::run_block_tasks(graph, blocks, threaded, flags4, 4);
    EXPECT_EQ(flags1, flags4);
    for (size_t i = 0; i < count; ++i)
      ASSERT_LT((sequential[i].at(0).m_matrix - threaded[i].at(0).m_matrix).norm(), 1e-15);
    EXPECT_TRUE(pass.unitary_synthesis(graph));
    // Of the four gates per block, the two CNOTs become one ORACLE and the two measurements stay.
    EXPECT_EQ(graph.get_num_gates(), 3 * count);
    EXPECT_EQ(graph.gate_list()[0].gate_type(), ORACLE);
    EXPECT_EQ(graph.gate_list()[1].gate_type(), Measure);
  }
}

TEST(OptimizationPass, WorkerFailureReachesTheCallerWithTheGraphUnchanged) {
  const OptimizationPass pass("pre", 1);
  for (size_t count : {999, 1003}) {
    // Block 600 has many valid blocks before and after it, so results for others may exist when it
    // fails. None of them may reach the graph unless all blocks succeed.
    DAGQCircuit graph = graph_of(separated_blocks(count, 600));
    const auto before = graph.gate_list();
    const auto edges = graph.edges();
    EXPECT_EQ(reference::error_text([&] { pass.unitary_synthesis(graph); }),
              "gate ORACLE on 1 target(s) cannot hold its 4 by 4 matrix");
    EXPECT_EQ(graph.get_num_gates(), before.size());
    EXPECT_EQ(kinds_of(graph.gate_list()), kinds_of(before));
    EXPECT_EQ(graph.edges(), edges);
  }
}

TEST(OptimizationPass, MidCircuitMeasurementStaysBetweenItsGates) {
  // CNOT(0, 1), H(0), measure 1, CNOT(0, 1) on top of a prepared state.
  QProg prog;
  prog << QGate(RY, {0}, {0.9}) << QGate(RY, {1}, {1.7}) << QGate(CNOT, {0, 1}, {}) << QGate(H, {0}, {})
       << QMeasure(Qubit(1), CBit(0)) << QGate(CNOT, {0, 1}, {}) << QGate(RX, {1}, {0.4});
  for (const char* name : {"pre", "post"}) {
    DAGQCircuit graph;
    graph.from_qprog(prog, false, false);
    graph.build();
    OptimizationPass(name, 1).operate(graph, level(2));
    const QProg optimised = graph.to_qprog();
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      std::vector<std::vector<std::complex<double>>> states;
      std::vector<std::string> keys;
      for (const QProg* p : std::vector<const QProg*>{&prog, &optimised}) {
        CPUQVM<double> machine;
        // Reseeding with the same value before each run gives both programs the same random draws,
        // so equal outcome probabilities lead to the same measured bit and the collapsed states
        // can be compared.
        internal::reseed_random_generator(seed);
        machine.run(*p, 1, NoiseModel());
        states.push_back(machine.current_state());
        keys.push_back(machine.result().outcome_key());
      }
      EXPECT_EQ(keys[0], keys[1]) << name << seed;
      std::complex<double> overlap = 0;
      // For normalised states the modulus of this overlap is 1 exactly when they differ by no more
      // than a global phase, which the pass may have left out of the gates.
      for (size_t i = 0; i < states[0].size(); ++i) overlap += std::conj(states[0][i]) * states[1][i];
      EXPECT_NEAR(std::abs(overlap), 1.0, 1e-10) << name << seed;
    }
  }
}
