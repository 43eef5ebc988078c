// Routing at levels 1 and 2 resynthesises runs on one pair, cancels CNOTs and
// merges one-qubit runs after the SWAPs are in: the routed gates times the
// recorded phase must give the input's operator exactly, with both layouts
// applied: e^{i phase} V P(initial) = P(final) U on random states, entry by
// entry to 1e-9.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"

namespace {

using namespace transpiler_test;

constexpr double kTolerance = 1e-9;

QGate named(GateType kind, std::vector<size_t> qubits, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(kind, std::move(qubits), {}, parameters);
}

// A random gate of `singles` on a or of `doubles` on a, b; a rotation's
// angle from `single_angle` or `pair_angle`.
template <class Engine, class SingleAngle, class PairAngle>
QGate random_gate(Engine& engine, size_t a, size_t b, std::span<const GateType> singles,
                  std::span<const GateType> doubles, SingleAngle&& single_angle, PairAngle&& pair_angle) {
  if (engine() % 2) {
    const GateType kind = singles[engine() % singles.size()];
    const bool rotation = kind == RX || kind == RY || kind == RZ;
    return named(kind, {a}, rotation ? std::vector<double>{single_angle()} : std::vector<double>{});
  }
  const GateType kind = doubles[engine() % doubles.size()];
  const bool rotation = kind == RXX || kind == RYY || kind == RZZ;
  return named(kind, {a, b}, rotation ? std::vector<double>{pair_angle()} : std::vector<double>{});
}

Vector applied(const std::vector<QGate>& gates, Vector state) {
  for (const QGate& gate : gates) {
    const TextbookGate r = textbook(gate);
    state = reference::apply(r.m, r.targets, r.controls, state);
  }
  return state;
}

// The state with bit q of each index moved to bit layout[q].
Vector moved(const Vector& state, const Layout& layout) {
  Vector out = Vector::Zero(state.size());
  for (Eigen::Index x = 0; x < state.size(); ++x) out(Eigen::Index(permuted_index(uint64_t(x), layout))) = state(x);
  return out;
}

// The largest entry of e^{i phase} V P(initial) psi - P(final) U psi over a
// few random states, after the default passes at `level`.
double routed_error(const std::vector<QGate>& gates, const EdgeList& edges, const Layout& initial, int level) {
  DAGQCircuit graph = graph_of(gates, false);
  graph.m_mapping = initial;
  Transpiler(DefaultTranspilationPasses().get_transpilation_passes())
      .transpile(graph, edges, "", "", "default", "", "", "", level, {});
  const std::vector<QGate> routed = graph.gate_list();
  const size_t n = size_t(node_count(edges));
  double error = 0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const Vector psi = reference::random_state(n, seed);
    const Vector made = std::polar(1.0, graph.m_global_phase) * applied(routed, moved(psi, initial));
    error = std::max(error, (made - moved(applied(gates, psi), graph.m_mapping)).cwiseAbs().maxCoeff());
  }
  return error;
}

Layout identity_layout(size_t n) {
  Layout layout;
  for (size_t q = 0; q < n; ++q) layout[int(q)] = int(q);
  return layout;
}

TEST(RoutedPhase, TheReportedRunKeepsItsPhase) {
  const Layout identity = identity_layout(3);
  for (double t : {-1.695, -1.697, -1.698, -1.7, -1.71, -1.8, -1.69, -1.6, -2.0, -3.0, 1.8})
    for (int level : {1, 2}) {
      const std::vector<QGate> gates = {named(X, {0}), named(RXX, {0, 1}, {t}), named(CZ, {0, 1}), named(H, {2})};
      EXPECT_LT(routed_error(gates, line_edges(3), identity, level), kTolerance) << "RXX " << t << " level " << level;
    }
}

// Random runs on one pair, with or without a SWAP to bring it together, and
// a gate on the third qubit; the pair's two-qubit gates in both orders.
TEST(RoutedPhase, RandomRunsOnOnePairKeepTheirPhase) {
  const std::vector<double> reported = {-1.695, -1.697, -1.698, -1.71, -1.8};
  const std::vector<Layout> layouts = {{{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 2}, {2, 1}}, {{0, 2}, {1, 0}, {2, 1}}};
  const GateType singles[] = {H, X, Y, Z, S, T, RX, RY, RZ};
  const GateType doubles[] = {CNOT, CZ, RXX, RYY, RZZ, SWAP};
  std::mt19937_64 engine(101);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<QGate> gates;
    const size_t length = 2 + engine() % 8;
    for (size_t k = 0; k < length; ++k) {
      const bool flip = engine() % 2;
      const size_t a = flip ? 1 : 0, b = flip ? 0 : 1;
      const auto any_angle = [&] { return angle(engine); };
      // A third of the trials give their pair rotations the reported angles.
      const auto pair_angle = [&] {
        return trial % 3 == 0 ? reported[engine() % reported.size()] : angle(engine);
      };
      gates.push_back(random_gate(engine, a, b, singles, doubles, any_angle, pair_angle));
      if (engine() % 4 == 0) gates.back().dagger_in_place();
    }
    gates.push_back(named(H, {2}));
    const Layout& initial = layouts[size_t(trial) % layouts.size()];
    for (int level : {1, 2})
      EXPECT_LT(routed_error(gates, line_edges(3), initial, level), kTolerance)
          << "trial " << trial << " level " << level;
  }
}

// Random circuits of every kind above on grids, at both levels: runs form on
// many pairs, across the SWAPs routing adds.
TEST(RoutedPhase, RandomCircuitsOnGridsKeepTheirPhase) {
  const GateType singles[] = {H, X, S, T, RX, RY, RZ};
  const GateType doubles[] = {CNOT, CZ, RXX, RYY, RZZ, SWAP};
  std::mt19937_64 engine(2026);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  for (const auto& [rows, cols] : {std::pair{2, 4}, std::pair{3, 3}})
    for (int trial = 0; trial < 12; ++trial) {
      const size_t n = size_t(rows * cols);
      std::vector<QGate> gates;
      for (int k = 0; k < 60; ++k) {
        const size_t a = engine() % n;
        size_t b = engine() % (n - 1);
        if (b >= a) ++b;
        const auto any_angle = [&] { return angle(engine); };
        gates.push_back(random_gate(engine, a, b, singles, doubles, any_angle, any_angle));
      }
      for (int level : {1, 2})
        EXPECT_LT(routed_error(gates, grid_edges(rows, cols), identity_layout(n), level), kTolerance)
            << rows << "x" << cols << " trial " << trial << " level " << level;
    }
}

}  // namespace
