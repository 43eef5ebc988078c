// The device entry at every level, onto coupling maps as wide as the circuit:
// the output (CNOT and U3) equals its input once both layouts are applied,
// |Tr(V^dag P_final U P_initial^T)| / 2^n = 1, and the same input gives the
// same output on every call, from any thread and with any OpenMP team.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Transpiler/Transpiler.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "core/transpiler/RoutingTestSupport.h"

namespace {

using namespace transpiler_test;

constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 1e-9;

QGate named(GateType kind, std::vector<size_t> qubits, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(kind, std::move(qubits), {}, parameters);
}

Matrix diagonal(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(Eigen::Index(entries.size()), Eigen::Index(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) m(Eigen::Index(k), Eigen::Index(k)) = entries[k];
  return m;
}

// The gates these tests feed in and get out, from their textbook matrices,
// on their targets (bit k of the matrix on the k-th), controls apart.
struct SmallGate {
  Matrix m;
  std::vector<size_t> targets;
  std::vector<size_t> controls;
};

SmallGate small_of(const QGate& gate) {
  const auto t = gate.target_qubits();
  const auto& p = gate.m_parameters;
  const Matrix pauli_x = reference::pauli('X'), pauli_z = reference::pauli('Z');
  Matrix m;
  std::vector<size_t> targets = t, controls = gate.control_qubits();
  switch (gate.gate_type()) {
    case H: m = (pauli_x + pauli_z) / std::sqrt(2.0); break;
    case X: m = pauli_x; break;
    case S: m = diagonal({1, cd(0, 1)}); break;
    case T: m = diagonal({1, std::polar(1.0, kPi / 4)}); break;
    case P: m = diagonal({1, std::polar(1.0, p.at(0))}); break;
    case RX: m = reference::rotation(pauli_x, p.at(0)); break;
    case RY: m = reference::rotation(reference::pauli('Y'), p.at(0)); break;
    case RZ: m = reference::rotation(pauli_z, p.at(0)); break;
    case U3: {
      const double c = std::cos(p.at(0) / 2), s = std::sin(p.at(0) / 2);
      m = Matrix(2, 2);
      m << c, -s * std::polar(1.0, p.at(2)), s * std::polar(1.0, p.at(1)), c * std::polar(1.0, p.at(1) + p.at(2));
      break;
    }
    case CNOT: case CZ:
      // The first listed qubit controls.
      m = gate.gate_type() == CNOT ? pauli_x : pauli_z;
      targets = {t.at(1)};
      controls.push_back(t.at(0));
      break;
    case CP: m = diagonal({1, 1, 1, std::polar(1.0, p.at(0))}); break;
    case RZZ: {
      const cd in = std::polar(1.0, -p.at(0) / 2), out = std::polar(1.0, p.at(0) / 2);
      m = diagonal({in, out, out, in});
      break;
    }
    case SWAP:
      m = Matrix::Zero(4, 4);
      m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1;
      break;
    case ORACLE: case U4:
      // The library's own matrix, in ascending qubit order.
      targets = gate.qubits();
      std::sort(targets.begin(), targets.end());
      controls.clear();
      m = gate.matrix(true);
      break;
    default: throw std::logic_error("no reference matrix for " + gate.name());
  }
  if (gate.is_dagger()) m = m.adjoint().eval();
  return {m, targets, controls};
}

// Column by column: a gate costs 4^n work, not the 8^n of a dense product.
Matrix operator_of_program(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const QGate& gate : gates) {
    const SmallGate g = small_of(gate);
    for (Eigen::Index c = 0; c < op.cols(); ++c) op.col(c) = reference::apply(g.m, g.targets, g.controls, op.col(c));
  }
  return op;
}

// The basis map of a layout: |x> -> |y>, bit layout[i] of y being bit i of x.
Matrix permutation(const Layout& layout, size_t n) {
  const Eigen::Index dim = Eigen::Index(1) << n;
  Matrix m = Matrix::Zero(dim, dim);
  for (Eigen::Index x = 0; x < dim; ++x) m(Eigen::Index(permuted_index(uint64_t(x), layout)), x) = 1;
  return m;
}

struct Case {
  const char* name;
  std::vector<QGate> gates;
  EdgeList edges;
  size_t qubits;
};

std::vector<QGate> qft(size_t n) {
  std::vector<QGate> gates;
  for (size_t j = 0; j < n; ++j) {
    gates.push_back(named(H, {j}));
    for (size_t k = j + 1; k < n; ++k) gates.push_back(named(CP, {k, j}, {kPi / double(size_t{1} << (k - j))}));
  }
  return gates;
}

std::vector<QGate> rotation_layers(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<QGate> gates;
  for (int layer = 0; layer < 6; ++layer) {
    for (size_t q = 0; q < n; ++q) {
      gates.push_back(named(RY, {q}, {angle(engine)}));
      gates.push_back(named(RZ, {q}, {angle(engine)}));
    }
    std::shuffle(order.begin(), order.end(), engine);
    for (size_t k = 0; k + 1 < n; k += 2) gates.push_back(named(CNOT, {order[k], order[k + 1]}));
  }
  return gates;
}

std::vector<QGate> qaoa_ring(size_t n) {
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) gates.push_back(named(H, {q}));
  for (double gamma : {0.4, 0.9}) {
    for (size_t q = 0; q < n; ++q) gates.push_back(named(RZZ, {q, (q + 1) % n}, {gamma}));
    for (size_t q = 0; q < n; ++q) gates.push_back(named(RX, {q}, {gamma - 0.2}));
  }
  return gates;
}

// CNOTs from one control out and back around phases of the control, X
// rotations on the targets: the pairs meet across gates they commute with.
std::vector<QGate> phase_star(size_t n) {
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) gates.push_back(named(H, {q}));
  for (size_t k = 1; k < n; ++k) gates.push_back(named(CNOT, {0, k}));
  gates.push_back(named(RZ, {0}, {0.9}));
  for (size_t k = 1; k < n; ++k) gates.push_back(named(RX, {k}, {0.1 * double(k)}));
  for (size_t k = n - 1; k >= 1; --k) gates.push_back(named(CNOT, {0, k}));
  return gates;
}

// Every circuit uses every vertex of its map, so both layouts are whole
// permutations.
const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"qft5-line", qft(5), line_edges(5), 5},
      {"qft6-grid", qft(6), grid_edges(2, 3), 6},
      {"layers6-grid", rotation_layers(6, 5), grid_edges(2, 3), 6},
      {"layers7-ring", rotation_layers(7, 9), ring_edges(7), 7},
      {"qaoa6-line", qaoa_ring(6), line_edges(6), 6},
      {"random6-line", random_gates(6, 60, 17), line_edges(6), 6},
      {"phase-star6-line", phase_star(6), line_edges(6), 6},
  };
  return list;
}

QProg program_of(const Case& c) {
  QProg prog;
  for (const QGate& gate : c.gates) prog << gate;
  return prog;
}

// The case's program, every qubit measured into its own bit, so that the
// measurements of the output tell where each logical qubit ended.
QProg measured_program_of(const Case& c) {
  QProg prog = program_of(c);
  for (size_t q = 0; q < c.qubits; ++q) prog << QMeasure(Qubit(q), CBit(q));
  return prog;
}

QProg transpile(const QProg& prog, const Case& c, int level) {
  Transpiler transpiler;
  return transpiler.transpile(prog, c.edges, {}, level, {"CNOT", "U3"});
}

// |Tr(V^dag P_final U P_initial^T)| / 2^n of an output against its input. The
// final layout comes from the measurements; the initial one is read off
// U^dag P_final^T V, which must be a permutation of basis states.
double overlap(const Case& c, const Matrix& U, const QProg& out) {
  std::vector<QGate> gates;
  Layout final_layout;
  for (const QProgNode& node : out.operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      EXPECT_TRUE(gate->gate_type() == CNOT || gate->gate_type() == U3) << gate->name();
      gates.push_back(*gate);
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      final_layout[int(measure->get_cbit().m_index)] = int(measure->get_qubit());
    }
  }
  const size_t n = c.qubits;
  EXPECT_EQ(final_layout.size(), n);
  const Matrix V = operator_of_program(gates, n);
  const Matrix P_final = permutation(final_layout, n);
  const Matrix W = U.adjoint() * P_final.transpose() * V;
  Layout initial_layout;
  for (size_t physical = 0; physical < n; ++physical) {
    Eigen::Index row = 0;
    W.col(Eigen::Index(1) << physical).cwiseAbs().maxCoeff(&row);
    if (row == 0 || (row & (row - 1)) != 0) return 0;  // not a single qubit: no qubit permutation
    initial_layout[int(std::log2(double(row)))] = int(physical);
  }
  if (initial_layout.size() != n) return 0;
  const Matrix P_initial = permutation(initial_layout, n);
  return std::abs((V.adjoint() * P_final * U * P_initial.transpose()).trace()) / double(size_t{1} << n);
}

// Kinds, qubits and parameters bit for bit; measurements as qubit and bit.
std::vector<std::string> exact_text(const QProg& prog) {
  std::vector<std::string> text;
  for (const QProgNode& node : prog.operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      std::string line = gate->name() + (gate->is_dagger() ? "+" : "");
      for (size_t q : gate->qubits()) line += " " + std::to_string(q);
      char buffer[32];
      for (double p : gate->m_parameters) {
        std::snprintf(buffer, sizeof buffer, " %a", p);
        line += buffer;
      }
      text.push_back(line);
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      text.push_back("M " + std::to_string(measure->get_qubit()) + " " +
                     std::to_string(measure->get_cbit().m_index));
    }
  }
  return text;
}

TEST(TranspileLevels, EveryLevelKeepsTheOperatorUpToBothLayouts) {
  for (const Case& c : cases()) {
    const Matrix U = operator_of_program(c.gates, c.qubits);
    for (int level = 0; level <= 2; ++level) {
      const QProg out = transpile(measured_program_of(c), c, level);
      EXPECT_NEAR(overlap(c, U, out), 1.0, kTolerance) << c.name << " level " << level;
      // Every two-qubit gate on a coupling edge.
      const auto edges = edge_set(c.edges);
      for (const QGate& gate : out.gate_operations())
        if (gate.qubits_num() == 2) {
          const auto q = gate.qubits();
          const std::pair<int, int> edge{int(std::min(q[0], q[1])), int(std::max(q[0], q[1]))};
          EXPECT_TRUE(edges.count(edge) || edges.count({edge.second, edge.first}))
              << c.name << " level " << level << ": " << gate.name() << " on " << q[0] << ", " << q[1];
        }
    }
  }
}

size_t cnots(const QProg& prog) {
  size_t count = 0;
  for (const QGate& gate : prog.gate_operations()) count += gate.gate_type() == CNOT;
  return count;
}

// Level 2 routes with level 1's trials and more, and optimises as level 1
// does; a run of gates on one pair is resynthesised only when that lowers
// its count.
TEST(TranspileLevels, LevelTwoNeverSpendsMoreCnotsThanLevelOne) {
  for (const Case& c : cases()) {
    const QProg prog = program_of(c);
    EXPECT_LE(cnots(transpile(prog, c, 2)), cnots(transpile(prog, c, 1))) << c.name;
  }
}

// CNOTs a gate list translates into, oracles at the synthesis's count.
size_t translated_cnots(const std::vector<QGate>& gates) {
  size_t count = 0;
  for (const QGate& gate : gates) {
    if (gate.qubits_num() != 2) continue;
    if (gate.gate_type() == ORACLE) {
      QProg prog;
      prog << gate;
      count += cnots(Transpiler().transpile(prog, std::vector<std::vector<int>>{}, {}, 1, {"CNOT", "U3"}));
    } else {
      count += gate.gate_type() == SWAP ? 3 : gate.gate_type() == CNOT ? 1 : 2;
    }
  }
  return count;
}

TEST(TranspileLevels, RunsOnOnePairAreResynthesisedOnlyWhenCheaper) {
  const double p = 0.7;
  struct Run {
    const char* name;
    std::vector<QGate> gates;
    size_t cnots_after;
  };
  const std::vector<Run> runs = {
      {"a lone CNOT stays", {named(CNOT, {0, 1})}, 1},
      {"a CP and a SWAP on its pair take three",
       {named(H, {0}), named(CP, {0, 1}, {p}), named(H, {1}), named(SWAP, {1, 0})}, 3},
      {"a CNOT pair around a rotation of the control vanishes, its phase kept",
       {named(CNOT, {0, 1}), named(RZ, {0}, {p}), named(CNOT, {0, 1}), named(P, {0}, {-p})}, 0},
      {"two CNOTs apart stay two", {named(CNOT, {0, 1}), named(RX, {0}, {p}), named(CNOT, {1, 0})}, 2},
      {"two CNOTs that one makes become one", {named(CNOT, {0, 1}), named(H, {0}), named(CNOT, {1, 0})}, 1},
      {"runs on other pairs pass across",
       {named(CP, {0, 1}, {p}), named(CNOT, {2, 3}), named(SWAP, {0, 1}), named(RX, {2}, {p}), named(CNOT, {3, 2}),
        named(CNOT, {1, 2}), named(SWAP, {2, 3})},
       3 + 2 + 1 + 3},
  };
  for (const Run& run : runs) {
    const size_t n = 4;
    DAGQCircuit graph = graph_of(run.gates, false);
    internal::resynthesise_cheaper_blocks(graph);
    const std::vector<QGate> out = graph.gate_list();
    EXPECT_EQ(translated_cnots(out), run.cnots_after) << run.name;
    // Equal operators, the phase left out included.
    const Matrix expected = operator_of_program(run.gates, n);
    const Matrix made = std::polar(1.0, graph.m_global_phase) * operator_of_program(out, n);
    EXPECT_LT((expected - made).norm(), 1e-9) << run.name;
  }
  // Random circuits: never more CNOTs, the same operator.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const std::vector<QGate> gates = random_gates(4, 40, seed);
    DAGQCircuit graph = graph_of(gates, false);
    internal::resynthesise_cheaper_blocks(graph);
    const std::vector<QGate> out = graph.gate_list();
    EXPECT_LE(translated_cnots(out), translated_cnots(gates)) << "seed " << seed;
    const Matrix made = std::polar(1.0, graph.m_global_phase) * operator_of_program(out, 4);
    EXPECT_LT((operator_of_program(gates, 4) - made).norm(), 1e-9) << "seed " << seed;
  }
}

TEST(TranspileLevels, SameInputGivesTheSameOutputOnEveryCallThreadAndTeam) {
  const int team = omp_get_max_threads();
  for (const Case& c : cases())
    for (int level = 0; level <= 2; ++level) {
      const std::string label = std::string(c.name) + " level " + std::to_string(level);
      const QProg prog = program_of(c);
      const auto first = exact_text(transpile(prog, c, level));
      EXPECT_EQ(exact_text(transpile(prog, c, level)), first) << label;
      for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(exact_text(transpile(prog, c, level)), first) << label << " on a team of " << threads;
      }
      omp_set_num_threads(team);
      std::vector<std::vector<std::string>> others(3);
      std::vector<std::thread> threads;
      for (auto& other : others) threads.emplace_back([&, &other = other] { other = exact_text(transpile(prog, c, level)); });
      for (auto& thread : threads) thread.join();
      for (const auto& other : others) EXPECT_EQ(other, first) << label << " from another thread";
    }
}

}  // namespace
