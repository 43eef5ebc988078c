// Multi-controlled X, Z and phases through every route that lowers them:
// the choice itself, both forms of the initialisation pass, the linear-depth
// decomposition and the user-level decompose into CNOT and U3.

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/MultiControlChoice.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "core/synthesis/SynthesisTestSupport.h"

namespace {

using namespace synthesis_test;
using Korvo3::GateType;
using Korvo3::QCircuit;
using Korvo3::QGate;
using Gates = std::vector<QGate>;

// The fewest CNOT gates allowed for 3 to 12 controls.
constexpr int kBound[] = {14, 36, 82, 122, 170, 226, 290, 362, 442, 530};

// A CNOT or CZ counts one; any other gate on two qubits (a controlled
// one-qubit gate) the two CNOT gates it needs.
int cnot_cost(const Gates& gates) {
  int cost = 0;
  for (const auto& g : gates) {
    EXPECT_LE(g.qubits_num(), 2u) << g.name();
    if (g.qubits_num() < 2) continue;
    const bool bare = g.control_qubits().empty() && (g.gate_type() == Korvo3::CNOT || g.gate_type() == Korvo3::CZ);
    cost += bare ? 1 : 2;
  }
  return cost;
}

int cnots_of(const QCircuit& circuit) {
  int count = 0;
  for (const auto& g : circuit.gate_operations(false)) {
    EXPECT_TRUE(g.gate_type() == Korvo3::CNOT || g.gate_type() == Korvo3::U3) << g.name();
    count += g.gate_type() == Korvo3::CNOT;
  }
  return count;
}

// The controls are qubits 1..c listed highest first, the target is 0: the
// exact operator on the list (controls..., target), bit j on list[j].
struct Layout {
  std::vector<size_t> controls, list;
  explicit Layout(size_t c) {
    for (size_t k = 0; k < c; ++k) controls.push_back(c - k);
    list = controls;
    list.push_back(0);
  }
};

// The operator of the gates on the list, bit j on list[j], built row by row:
// each gate mixes whole rows, kept as contiguous columns of the transpose, so
// ten qubits take a second rather than minutes.
Matrix operator_on(const Gates& gates, const std::vector<size_t>& list) {
  const Eigen::Index dim = Eigen::Index(1) << list.size();
  Matrix rows = Matrix::Identity(dim, dim);  // column r: row r of the operator
  for (const auto& gate : gates) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    std::vector<Eigen::Index> bits;
    for (size_t q : qubits) bits.push_back(Eigen::Index(1) << (std::find(list.begin(), list.end(), q) - list.begin()));
    const Matrix m = gate.matrix(true);
    const Eigen::Index width = m.rows();
    Eigen::Index mask = 0;
    for (Eigen::Index b : bits) mask |= b;
    std::vector<Eigen::Index> index(static_cast<size_t>(width));
    Matrix mixed(dim, width);
    for (Eigen::Index base = 0; base < dim; ++base) {
      if (base & mask) continue;
      for (Eigen::Index k = 0; k < width; ++k) {
        Eigen::Index i = base;
        for (size_t b = 0; b < bits.size(); ++b)
          if ((k >> b) & 1) i |= bits[b];
        index[static_cast<size_t>(k)] = i;
        mixed.col(k) = rows.col(i);
      }
      for (Eigen::Index r = 0; r < width; ++r) {
        auto out = rows.col(index[static_cast<size_t>(r)]);
        out.setZero();
        for (Eigen::Index k = 0; k < width; ++k)
          if (m(r, k) != cd(0)) out += m(r, k) * mixed.col(k);
      }
    }
  }
  return rows.transpose();
}

Matrix multi_controlled(const Matrix& u, size_t c) {
  const Eigen::Index dim = Eigen::Index(1) << (c + 1), all = (Eigen::Index(1) << c) - 1;
  Matrix m = Matrix::Identity(dim, dim);
  const Eigen::Index lo = all, hi = all | (Eigen::Index(1) << c);
  m(lo, lo) = u(0, 0);
  m(lo, hi) = u(0, 1);
  m(hi, lo) = u(1, 0);
  m(hi, hi) = u(1, 1);
  return m;
}

Matrix phase(double angle) {
  Matrix m = Matrix::Identity(2, 2);
  m(1, 1) = std::polar(1.0, angle);
  return m;
}

Gates graph_route(const QGate& gate) {
  QCircuit circuit;
  circuit << gate;
  Korvo3::DAGQCircuit graph;
  graph.from_circuit(circuit, false);
  Korvo3::unroll_rozudav_circuit(graph);
  return graph.gate_list();
}

Gates circuit_route(const QGate& gate) {
  QCircuit circuit;
  circuit << gate;
  return Korvo3::unroll_rozudav_circuit(circuit).gate_operations(false);
}

Gates linear_depth_route(const QGate& gate) { return Korvo3::LinearDepthDecomposition().decompose(gate); }

struct Kind {
  std::string name;
  std::function<QGate(const Layout&)> make;
  Matrix u;
};

std::vector<Kind> kinds() {
  const double angle = 0.83;
  return {
      {"x", [](const Layout& l) { return QGate(Korvo3::X, {0}, l.controls, {}); }, reference::pauli('X')},
      {"cnot", [](const Layout& l) {
         return QGate(Korvo3::CNOT, {l.controls.back(), 0},
                      std::vector<size_t>(l.controls.begin(), l.controls.end() - 1), {});
       }, reference::pauli('X')},
      {"z", [](const Layout& l) { return QGate(Korvo3::Z, {0}, l.controls, {}); }, reference::pauli('Z')},
      {"cz", [](const Layout& l) {
         return QGate(Korvo3::CZ, {l.controls.back(), 0}, std::vector<size_t>(l.controls.begin(), l.controls.end() - 1),
                      {});
       }, reference::pauli('Z')},
      {"p", [angle](const Layout& l) { return QGate(Korvo3::P, {0}, l.controls, {angle}); }, phase(angle)},
      {"daggered cp", [angle](const Layout& l) {
         return QGate(Korvo3::CP, {l.controls.back(), 0}, std::vector<size_t>(l.controls.begin(), l.controls.end() - 1),
                      {angle})
             .dagger();
       }, phase(-angle)},
      {"ry", [angle](const Layout& l) { return QGate(Korvo3::RY, {0}, l.controls, {angle}); },
       QGate(Korvo3::RY, {0}, {}, {angle}).matrix(false)},
      {"daggered rx", [angle](const Layout& l) { return QGate(Korvo3::RX, {0}, l.controls, {angle}).dagger(); },
       QGate(Korvo3::RX, {0}, {}, {-angle}).matrix(false)},
  };
}

using Route = std::pair<const char*, std::function<Gates(const QGate&)>>;

const std::vector<Route>& routes() {
  static const std::vector<Route> all = {
      {"initialisation graph", graph_route}, {"initialisation circuit", circuit_route},
      {"linear depth", linear_depth_route}};
  return all;
}

// The kind through every route with c controls: the exact operator, global
// phase included; X and Z within the bound of CNOT gates; rotations halve
// their controls on every route, linearly many CNOT gates.
void check_routes(const Kind& kind, size_t c) {
  const Layout layout(c);
  const QGate gate = kind.make(layout);
  const Matrix expected = multi_controlled(kind.u, c);
  for (const auto& [route, lower] : routes()) {
    const Gates gates = lower(gate);
    const int cost = cnot_cost(gates);
    const bool x_or_z = kind.name == "x" || kind.name == "cnot" || kind.name == "z" || kind.name == "cz";
    if (c >= 3 && x_or_z) {
      EXPECT_LE(cost, kBound[c - 3]) << kind.name << " " << route << " " << c;
    }
    if (kind.name == "ry" || kind.name == "daggered rx") {
      EXPECT_LE(cost, int(16 * c)) << kind.name << " " << route;
    }
    EXPECT_LT(distance_with_phase(operator_on(gates, layout.list), expected), 1e-9)
        << kind.name << " through the " << route << " with " << c << " controls";
  }
}

TEST(MultiControlChoice, EveryRouteIsExactAndWithinTheBoundUpToEightQubits) {
  for (size_t c = 2; c <= 7; ++c)
    for (const Kind& kind : kinds()) check_routes(kind, c);
}

TEST(MultiControlChoice, EveryRouteIsExactAndWithinTheBoundOnNineAndTenQubits) {
  for (const Kind& kind : kinds()) {
    if (kind.name == "cz") check_routes(kind, 8);
    if (kind.name == "x") check_routes(kind, 9);
  }
}

// The counts the library reaches for X: 6, 14 and 30 CNOT gates for 2 to 4
// controls, then the linear-depth cascade's 4c^2 - 4c + 2.
TEST(MultiControlChoice, CountsOfMultiControlledX) {
  for (size_t c = 1; c <= 14; ++c) {
    const Layout layout(c);
    const int expected = c == 1 ? 1 : c == 2 ? 6 : c == 3 ? 14 : c == 4 ? 30 : int(4 * c * c - 4 * c + 2);
    EXPECT_EQ(cnot_cost(Korvo3::mcx_fewest_cnots(layout.controls, 0)), expected) << c;
    if (c >= 3 && c <= 12) {
      EXPECT_LE(expected, kBound[c - 3]);
    }
  }
}

// No construction of the library takes fewer CNOT gates than the one chosen,
// for X, for Z and for a phase, at every control count up to twelve.
TEST(MultiControlChoice, NoConstructionOfTheLibraryIsCheaper) {
  const double angle = -1.7;
  for (size_t c = 2; c <= 12; ++c) {
    const Layout layout(c);
    const Matrix x = reference::pauli('X');
    const int chosen_x = cnot_cost(Korvo3::mcx_fewest_cnots(layout.controls, 0));
    const int chosen_z = cnot_cost(Korvo3::mcphase_fewest_cnots(layout.controls, 0, M_PI));
    const int chosen_p = cnot_cost(Korvo3::mcphase_fewest_cnots(layout.controls, 0, angle));
    Korvo3::LinearDepthDecomposition cascade;
    const auto cascade_of = [&](const Matrix& u) {
      return cnot_cost(cascade.CnU(layout.list, Eigen::Matrix2cd(u), false).gate_operations(false));
    };
    const int x_syn = cnot_cost(Korvo3::x_syn(QGate(Korvo3::X, {0}, layout.controls, {}), layout.controls, 0));
    const int u1p_pi = cnot_cost(Korvo3::u1_p_syn(Korvo3::p_gate(0, M_PI), layout.controls, 0));
    const int u1p = cnot_cost(Korvo3::u1_p_syn(Korvo3::p_gate(0, angle), layout.controls, 0));
    EXPECT_LE(chosen_x, x_syn) << c;
    EXPECT_LE(chosen_x, cascade_of(x)) << c;
    EXPECT_LE(chosen_z, u1p_pi) << c;
    EXPECT_LE(chosen_z, cascade_of(reference::pauli('Z'))) << c;
    EXPECT_LE(chosen_z, chosen_x) << c;
    EXPECT_LE(chosen_p, u1p) << c;
    EXPECT_LE(chosen_p, cascade_of(phase(angle))) << c;
    if (c == 4) {
      EXPECT_LE(chosen_x, cnot_cost(Korvo3::synth_c4x({4, 3, 2, 1, 0}).gate_operations(false)));
    }
  }
}

// The user-level decompose into CNOT and U3 keeps the counts (U3 has no
// global phase, so the check is up to one).
TEST(MultiControlChoice, DecomposeIntoCnotAndU3) {
  for (size_t c : {3, 4, 5, 6, 8}) {
    const Layout layout(c);
    QCircuit circuit;
    circuit << QGate(Korvo3::X, {0}, layout.controls, {});
    const QCircuit result = Korvo3::decompose(circuit, {"CNOT", "U3"});
    EXPECT_LE(cnots_of(result), kBound[c - 3]) << c;
    EXPECT_LT(distance_up_to_phase(operator_on(result.gate_operations(false), layout.list),
                                   multi_controlled(reference::pauli('X'), c)),
              1e-9)
        << c;
  }
}

// A controlled general one-qubit gate keeps the halving construction.
TEST(MultiControlChoice, GeneralOneQubitGatesKeepTheirConstruction) {
  for (size_t c = 2; c <= 6; ++c) {
    const Layout layout(c);
    const QGate u3 = QGate(Korvo3::U3, {0}, layout.controls, {0.3, -0.8, 1.9});
    EXPECT_EQ(cnot_cost(graph_route(u3)), cnot_cost(Korvo3::single_unitary_syn(u3, layout.controls, 0))) << c;
  }
}

TEST(MultiControlChoice, RefusesRepeatedQubits) {
  EXPECT_THROW(Korvo3::mcx_fewest_cnots({1, 2, 1}, 0), std::runtime_error);
  EXPECT_THROW(Korvo3::mcphase_fewest_cnots({1, 2}, 2, 0.4), std::runtime_error);
  EXPECT_THROW(Korvo3::synth_c4x({0, 1, 2, 3}), std::runtime_error);
  EXPECT_THROW(Korvo3::synth_c4x({0, 1, 2, 3, 3}), std::runtime_error);
}

}  // namespace
