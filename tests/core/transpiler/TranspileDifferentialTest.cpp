// Random small programs (oracles from random unitaries, daggers, added
// controls, every qubit measured) through the transpiler at every level, over
// several basic gate sets and coupling maps, and through both decompose
// forms: the distribution of the classical bits, as the CPU engine gives it,
// stays the input's.

#include <gtest/gtest.h>

#include <Eigen/QR>

#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"

namespace {

using namespace transpiler_test;

// Seeded draws build a program, the library rewrites it, and both are simulated and compared
// through their classical bits. Comparing bits rather than qubits lets routing leave a logical
// qubit on another physical one, since the output's measurements tell where it went. A second
// check lists gate kinds outside the requested basis. The program draws come from an engine of
// their own; the library's engine is reseeded once at the start of each test, so a case run alone
// may meet other library draws than in the full loop.
constexpr double kTolerance = 1e-9;

// Q of the QR decomposition of a complex Gaussian matrix.
Eigen::MatrixXcd random_unitary(Eigen::Index dim, std::mt19937_64& engine) {
  // The engine comes by reference, so successive matrices differ. QR of any square matrix gives a
  // unitary Q, which is converted to a dense matrix on return, while the temporary decomposition
  // is still alive.
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd a(dim, dim);
  for (Eigen::Index r = 0; r < dim; ++r)
    for (Eigen::Index c = 0; c < dim; ++c) a(r, c) = {normal(engine), normal(engine)};
  return Eigen::HouseholderQR<Eigen::MatrixXcd>(a).householderQ();
}

// Passed by reference throughout: a copy would replay the same draws.
struct Draw {
  std::mt19937_64 engine;
  // The distribution includes both ends, hence n - 1. n must be at least 1, as 0 would wrap round
  // to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine); }
  // The range is 8 wide, more than a full turn of about 6.28, so angles beyond pi on both sides
  // occur too.
  double angle() { return std::uniform_real_distribution<double>(-4, 4)(engine); }
  // `count` distinct qubits of n, in random order.
  std::vector<size_t> qubits(size_t n, size_t count) {
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t{0});
    std::shuffle(all.begin(), all.end(), engine);
    // Keeps the first `count` of the shuffled numbers. count must not exceed n, or resize would
    // pad with zeros and repeat qubit 0.
    all.resize(count);
    return all;
  }
};

// Every qubit goes in as a target, the controlling one of a CNOT included; random_program relies
// on this when it looks for free qubits in m_target_qubits.
QGate named(GateType kind, std::vector<size_t> targets, std::vector<double> parameters) {
  return QGateImplementation::getInstance().implement(kind, std::move(targets), {}, parameters);
}

// Six equally likely branches, two of them oracles, so about a third of the gates are arbitrary
// unitaries. n must be at least 2 for the two-qubit branches.
QGate random_gate(Draw& draw, size_t n) {
  switch (draw.below(6)) {
    case 0: return QOracle(draw.qubits(n, 1), random_unitary(2, draw.engine));
    case 1: return QOracle(draw.qubits(n, 2), random_unitary(4, draw.engine));
    case 2: {
      const GateType kinds[] = {H, X, Y, S, T};
      return named(kinds[draw.below(5)], draw.qubits(n, 1), {});
    }
    case 3: {
      const GateType kinds[] = {RX, RY, RZ, P};
      return named(kinds[draw.below(4)], draw.qubits(n, 1), {draw.angle()});
    }
    case 4: return named(U3, draw.qubits(n, 1), {draw.angle(), draw.angle(), draw.angle()});
    default: {
      const GateType kinds[] = {CNOT, CZ, SWAP, ISWAP, RXX, RZZ, CP};
      const GateType kind = kinds[draw.below(7)];
      // Only these three kinds take an angle; the others are built with an empty parameter list.
      const bool angled = kind == RXX || kind == RZZ || kind == CP;
      return named(kind, draw.qubits(n, 2), angled ? std::vector<double>{draw.angle()} : std::vector<double>{});
    }
  }
}

// Gates with a random dagger flag, a third of them with one added control,
// then every qubit measured into a shuffled classical bit.
QProg random_program(size_t n, size_t gate_count, uint64_t seed) {
  Draw draw{std::mt19937_64(seed)};
  QProg prog;
  for (size_t k = 0; k < gate_count; ++k) {
    QGate gate = random_gate(draw, n);
    gate.set_dagger(draw.below(2) == 1);
    if (draw.below(3) == 0) {
      // The added control must not be one of the gate's own qubits. A two-qubit gate leaves n - 2
      // candidates, so n must be at least 3 for the draw below to have a choice.
      std::vector<size_t> others;
      for (size_t q = 0; q < n; ++q)
        if (!std::count(gate.m_target_qubits.begin(), gate.m_target_qubits.end(), q)) others.push_back(q);
      gate.control_in_place({others[draw.below(others.size())]});
    }
    prog << gate;
  }
  // Drawing n of n gives a permutation: each classical bit is written exactly once, and a mix-up
  // of qubit and bit numbers shows in the distribution.
  const std::vector<size_t> cbits = draw.qubits(n, n);
  for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(cbits[q]));
  return prog;
}

// Probabilities of the classical bits 0 .. cbit_count - 1 (bit c of the index
// is cbit c). Measurements must follow the last gate on their qubit, so the
// gates run first on the CPU engine and the measured qubits are read after.
std::vector<double> cbit_distribution(const QProg& prog, size_t cbit_count) {
  QCircuit circuit;
  // SIZE_MAX marks a bit that no measurement has written yet.
  std::vector<size_t> qubit_of_cbit(cbit_count, SIZE_MAX);
  std::set<size_t> measured;
  size_t width = 1;
  for (const QProgNode& node : prog.operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      for (size_t q : gate->qubits()) {
        EXPECT_FALSE(measured.count(q)) << gate->name() << " on qubit " << q << " after its measurement";
        // Gates widen the state as well as measurements, because routing may use a physical qubit
        // that is never measured.
        width = std::max(width, q + 1);
      }
      circuit << *gate;
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      const size_t q = measure->get_qubit();
      qubit_of_cbit.at(measure->get_cbit().m_index) = q;
      measured.insert(q);
      width = std::max(width, q + 1);
    } else {
      ADD_FAILURE() << "a node that is neither gate nor measurement";
    }
  }
  for (size_t q : qubit_of_cbit) EXPECT_NE(q, SIZE_MAX) << "a classical bit no measurement writes";
  // The state |0...0>: 2^width amplitudes with all the weight on index 0.
  std::vector<std::complex<double>> zero(size_t{1} << width);
  zero[0] = 1;
  CPUQVM<double> engine;
  engine.init_state(zero);
  engine.evolve(circuit);
  std::vector<double> probabilities;
  // Qubits are handed over in classical bit order, which undoes any relocation. With qubit_of_cbit
  // = {2, 0}, index 1 means qubit 2 read 1 and qubit 0 read 0.
  engine.state().pmeasure(qubit_of_cbit, probabilities);
  return probabilities;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  // 1 is the most two probabilities can differ by, so a size mismatch fails the tolerance check
  // instead of reading past the end.
  if (a.size() != b.size()) return 1;
  double largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// The same gate set twice: names for the library call, kinds for checking its output. The two must
// agree, and the labels need at least two names.
struct Basis {
  std::vector<std::string> names;
  std::set<GateType> kinds;
};

const std::vector<Basis>& bases() {
  static const std::vector<Basis> list = {
      {{"CNOT", "U3"}, {CNOT, U3}},
      {{"CZ", "RX", "RZ"}, {CZ, RX, RZ}},
      {{"CZ", "U4"}, {CZ, U4}},
      {{"CNOT", "RX", "RY", "RZ"}, {CNOT, RX, RY, RZ}},
  };
  return list;
}

// Gate kinds outside the basis, by name; measurements and barriers always pass.
std::string kinds_outside(const QProg& prog, const std::set<GateType>& kinds) {
  std::string outside;
  for (const QProgNode& node : prog.operations())
    if (const auto* gate = std::get_if<QGate>(&node))
      if (gate->gate_type() != BARRIER && !kinds.count(gate->gate_type())) outside += gate->name() + " ";
  return outside;
}

constexpr size_t kQubits = 4;

TEST(TranspileDifferential, EveryLevelBasisAndCouplingMapKeepsTheDistribution) {
  internal::reseed_random_generator(39);  // routing and the two-qubit synthesis draw from it
  // The longer line has one vertex more than the program has qubits, so an output may reach a
  // qubit its input never named. In all, 3 seeds, 4 maps, 4 bases and 3 levels make 144 runs.
  const std::vector<std::pair<std::string, EdgeList>> maps = {
      {"none", {}}, {"line", line_edges(kQubits)}, {"ring", ring_edges(kQubits)}, {"longer line", line_edges(kQubits + 1)}};
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const QProg prog = random_program(kQubits, 14, seed);
    const std::vector<double> expected = cbit_distribution(prog, kQubits);
    for (const auto& [map_name, edges] : maps)
      for (const Basis& basis : bases())
        for (int level : {0, 1, 2}) {
          const std::string label = "seed " + std::to_string(seed) + ", " + map_name + ", " + basis.names[0] + "+" +
                                    basis.names[1] + ", level " + std::to_string(level);
          const QProg out = Transpiler().transpile(prog, edges, {}, level, basis.names);
          EXPECT_EQ(kinds_outside(out, basis.kinds), "") << label;
          EXPECT_LT(largest_difference(cbit_distribution(out, kQubits), expected), kTolerance) << label;
        }
  }
}

TEST(TranspileDifferential, BothDecomposeFormsKeepTheDistribution) {
  internal::reseed_random_generator(41);
  for (uint64_t seed = 11; seed <= 14; ++seed) {
    const QProg prog = random_program(kQubits, 14, seed);
    const std::vector<double> expected = cbit_distribution(prog, kQubits);
    QCircuit circuit;
    QProg measures;
    // The circuit form is given gates only, so measurements are set aside. Splitting them off
    // changes nothing, as random_program puts them all last.
    for (const QProgNode& node : prog.operations()) {
      if (const auto* gate = std::get_if<QGate>(&node)) circuit << *gate;
      if (const auto* measure = std::get_if<QMeasure>(&node)) measures << *measure;
    }
    for (const Basis& basis : bases()) {
      const std::string label = "seed " + std::to_string(seed) + ", " + basis.names[0] + "+" + basis.names[1];
      const QProg from_prog = decompose(prog, basis.names);
      EXPECT_EQ(kinds_outside(from_prog, basis.kinds), "") << label;
      EXPECT_LT(largest_difference(cbit_distribution(from_prog, kQubits), expected), kTolerance) << label;
      QProg from_circuit;
      from_circuit << decompose(circuit, basis.names);
      // The original measurements still fit: decompose is given no coupling map, so each qubit is
      // expected to keep its number.
      for (const QProgNode& node : measures.operations()) from_circuit << std::get<QMeasure>(node);
      EXPECT_EQ(kinds_outside(from_circuit, basis.kinds), "") << label;
      EXPECT_LT(largest_difference(cbit_distribution(from_circuit, kQubits), expected), kTolerance) << label;
    }
  }
}

// The smallest programs with a one-qubit oracle (X as a matrix): each reads
// one outcome for certain.
TEST(TranspileDifferential, OneQubitOraclesAreTranslatedAtEveryLevel) {
  Eigen::MatrixXcd x(2, 2);
  x << 0, 1, 1, 0;
  struct Case {
    std::string name;
    std::vector<QGate> gates;
    size_t qubits;
    size_t outcome;
  };
  // The outcome has bit q set when qubit q reads 1. X on qubit 0 fires the controlled oracle, so
  // both read 1: 1 + 2 = 3. Without that X the control stays 0, and so does the outcome. X is its
  // own inverse, so the dagger changes nothing.
  const std::vector<Case> cases = {
      {"oracle", {QOracle({0}, x)}, 1, 1},
      {"daggered oracle", {QOracle({0}, x).dagger()}, 1, 1},
      {"controlled oracle", {named(X, {0}, {}), QOracle({1}, x).control({0})}, 2, 3},
      {"controlled oracle, control 0", {QOracle({1}, x).control({0})}, 2, 0},
  };
  internal::reseed_random_generator(40);
  for (const Case& c : cases) {
    QProg prog;
    for (const QGate& gate : c.gates) prog << gate;
    for (size_t q = 0; q < c.qubits; ++q) prog << QMeasure(Qubit(q), CBit(q));
    for (const Basis& basis : bases()) {
      const std::string label = c.name + ", " + basis.names[0] + "+" + basis.names[1];
      // line_edges(2) is wider than the one-qubit programs, so these also meet a map with a spare
      // vertex.
      for (const EdgeList& edges : {EdgeList{}, line_edges(2)})
        for (int level : {0, 1, 2}) {
          const QProg out = Transpiler().transpile(prog, edges, {}, level, basis.names);
          EXPECT_EQ(kinds_outside(out, basis.kinds), "") << label << ", level " << level;
          EXPECT_NEAR(cbit_distribution(out, c.qubits).at(c.outcome), 1.0, kTolerance) << label << ", level " << level;
        }
      // Outside the map and level loops because decompose takes neither; once per basis is enough.
      EXPECT_NEAR(cbit_distribution(decompose(prog, basis.names), c.qubits).at(c.outcome), 1.0, kTolerance) << label;
    }
  }
}

}  // namespace
