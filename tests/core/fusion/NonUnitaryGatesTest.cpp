// Gates without a unitary operator (projectors, oracles of other matrices)
// give the same state on every road of the CPU machine: the plain gate walk
// of small circuits, the blocks of large ones, the transpiled road of the
// largest, fusion and n-qubit blocks. The state is checked against dense
// reference math from |0...0>.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "FusionTestSupport.h"

using namespace fusion_test;

namespace {

Matrix diagonal(std::vector<cd> entries) {
  Vector d(static_cast<Eigen::Index>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) d(static_cast<Eigen::Index>(i)) = entries[i];
  return d.asDiagonal();
}

// A step of the reference: a matrix on targets (bit k of its index is the
// k-th target) applied where every control is 1.
struct Step {
  Matrix matrix;
  std::vector<size_t> targets, controls;
};

// H on every qubit, then a random circuit of rotations, H, CNOT and CZ with the non-unitary kinds
// placed at fixed fractions of its length, and its reference steps. A noise
// node holding the single Kraus operator X may stand in the middle.
struct Workload {
  QProg program;
  std::vector<Step> steps;
  size_t n = 0;
};

Workload workload(size_t n, size_t count, uint64_t seed, bool with_noise_node) {
  std::mt19937_64 engine(seed);
  const auto pick = [&](size_t bound) { return static_cast<size_t>(engine() % bound); };
  const auto angle = [&] { return std::uniform_real_distribution<double>(-M_PI, M_PI)(engine); };
  const auto other = [&](size_t q) { return (q + 1 + pick(n - 1)) % n; };
  Workload w;
  w.n = n;
  const auto add = [&](const QGate& gate, Step step) {
    w.program << gate;
    w.steps.push_back(std::move(step));
  };
  const Matrix on_zero = diagonal({1, 0}), on_one = diagonal({0, 1});
  // Not unitary and not a projector: the average of two unitaries.
  const Matrix contraction = (reference::random_unitary(4, seed + 1) + reference::random_unitary(4, seed + 2)) / 2.0;
  const Matrix hadamard = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0);
  for (size_t q = 0; q < n; ++q) add(QGate(H, {q}, {}), {hadamard, {q}, {}});
  for (size_t i = 0; i < count; ++i) {
    const size_t q = pick(n), r = other(q);
    const size_t eighth = i * 8 / count == (i + 1) * 8 / count ? 8 : i * 8 / count;
    if (eighth < 8) {
      // A rotation first, so that no projector meets a state it annihilates.
      for (size_t t : {q, r}) add(QGate(RY, {t}, {1.1}), {reference::rotation(reference::pauli('Y'), 1.1), {t}, {}});
    }
    switch (eighth) {  // one non-unitary gate per eighth
      case 0: add(QGate(P0, {q}, {}), {on_zero, {q}, {}}); continue;
      case 1: add(QGate(P1, {q}, {}), {on_one, {q}, {}}); continue;
      case 2: add(QGate(P00, {q, r}, {}), {diagonal({1, 1, 1, 0}), {q, r}, {}}); continue;
      case 3: add(QGate(P11, {q, r}, {}), {diagonal({0, 0, 0, 1}), {q, r}, {}}); continue;
      case 4: add(QGate(P0, {q}, {r}, {}), {on_zero, {q}, {r}}); continue;
      case 5: add(QGate(contraction, {q, r}), {contraction, {q, r}, {}}); continue;
      case 6:
        if (with_noise_node) {
          w.program << Karus({q}, {{0, 1, 1, 0}});
          w.steps.push_back({reference::pauli('X'), {q}, {}});
        } else {
          add(QGate(P1, {q}, {}).dagger(), {on_one, {q}, {}});
        }
        continue;
      case 7: add(QGate(P0, {q}, {}), {on_zero, {q}, {}}); continue;
      default: break;
    }
    const double theta = angle();
    switch (pick(6)) {
      case 0: add(QGate(H, {q}, {}), {hadamard, {q}, {}}); break;
      case 1: add(QGate(RX, {q}, {theta}), {reference::rotation(reference::pauli('X'), theta), {q}, {}}); break;
      case 2: add(QGate(RY, {q}, {theta}), {reference::rotation(reference::pauli('Y'), theta), {q}, {}}); break;
      case 3: add(QGate(RZ, {q}, {theta}), {reference::rotation(reference::pauli('Z'), theta), {q}, {}}); break;
      case 4: add(QGate(CNOT, {q, r}, {}), {reference::pauli('X'), {r}, {q}}); break;
      default: add(QGate(CZ, {q, r}, {}), {reference::pauli('Z'), {r}, {q}}); break;
    }
  }
  return w;
}

Vector reference_state(const Workload& w) {
  Vector state = Vector::Zero(Eigen::Index(1) << w.n);
  state(0) = 1;
  for (const Step& step : w.steps) state = reference::apply(step.matrix, step.targets, step.controls, state);
  return state;
}

// Largest difference relative to the reference's norm; a noise node's
// branch is renormalised by the engine, so such states compare normalised.
double difference(const std::vector<cd>& state, const Vector& expected, bool normalised) {
  const Vector actual = Eigen::Map<const Vector>(state.data(), static_cast<Eigen::Index>(state.size()));
  if (actual.size() != expected.size()) return INFINITY;
  if (normalised) return (actual.normalized() - expected.normalized()).cwiseAbs().maxCoeff();
  return (actual - expected).cwiseAbs().maxCoeff() / expected.norm();
}

// One shot: a noise node makes the run go shot by shot, and the state of
// the last shot is kept.
std::vector<cd> run_state(const QProg& program, size_t n) {
  CPUQVM<double> vm;
  QProg sized(n);
  sized << program;
  vm.run(sized, 1, NoiseModel());
  return vm.result().m_state_vector;
}

std::vector<cd> evolve_state(const QProg& program, size_t n) {
  CPUQVM<double> vm;
  vm.run(QProg(n), 0, NoiseModel());
  return vm.evolve(program.to_circuit());
}

TEST(NonUnitaryGates, KindsWithoutAUnitaryOperator) {
  const Matrix u = reference::random_unitary(4, 5);
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(P0, {0}, {})));
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(P1, {3}, {}).dagger()));
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(P00, {0, 1}, {})));
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(P11, {0, 1}, {})));
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(P0, {0}, {1}, {})));
  EXPECT_TRUE(internal::is_non_unitary_gate(QGate(Matrix(u * 0.9), {0, 1})));
  EXPECT_FALSE(internal::is_non_unitary_gate(QGate(u, {0, 1})));
  EXPECT_FALSE(internal::is_non_unitary_gate(QGate(H, {0}, {})));
  EXPECT_FALSE(internal::is_non_unitary_gate(QGate(CNOT, {0, 1}, {})));
  EXPECT_FALSE(internal::is_non_unitary_gate(QGate(U4, {0}, {0.1, 0.2, 0.3, 0.4})));
}

// Oracles of 6 qubits and more are judged from one product of their columns
// rather than column by column: the verdict is Eigen's, on unitaries, on
// unitaries moved within and past the precision in one entry, in a column's
// norm and in the product of two columns, and on a contraction.
TEST(NonUnitaryGates, LargeOraclesJudgedAsEigenJudgesThem) {
  for (size_t n : {5, 6, 7, 8}) {
    const Eigen::Index side = Eigen::Index(1) << n;
    const Matrix u = reference::random_unitary(side, 40 + n);
    // A unit column a precision's worth away from the first: its product
    // with column 0 is (1 - c) times the unit's, its norm 1.
    const auto tilted = [&](double amount) {
      Matrix m = u;
      m.col(1) = (std::sqrt(1 - amount * amount) * u.col(1) + amount * u.col(0)).normalized();
      return m;
    };
    const auto scaled = [&](double amount) {
      Matrix m = u;
      m.col(side - 1) *= std::sqrt(1 + amount);
      return m;
    };
    const auto entry = [&](double amount) {
      Matrix m = u;
      m(side / 2, side / 3) += amount;
      return m;
    };
    struct Case {
      std::string name;
      Matrix matrix;
    };
    const std::vector<Case> cases = {
        {"unitary", u},
        {"column tilted by 1e-8", tilted(1e-8)},
        {"column tilted by 1e-5", tilted(1e-5)},
        {"norm off by 1e-8", scaled(1e-8)},
        {"norm off by 1e-5", scaled(1e-5)},
        {"entry moved by 1e-9", entry(1e-9)},
        {"entry moved by 1e-4", entry(1e-4)},
        {"contraction", Matrix(u * 0.5 + reference::random_unitary(side, 90 + n) * 0.5)},
    };
    std::vector<size_t> qubits(n);
    for (size_t q = 0; q < n; ++q) qubits[q] = q;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(n) + " qubits, " + c.name);
      EXPECT_EQ(internal::is_non_unitary_gate(QGate(c.matrix, qubits)), !c.matrix.isUnitary(1e-6));
    }
    EXPECT_TRUE(u.isUnitary(1e-6) && !tilted(1e-5).isUnitary(1e-6) && !scaled(1e-5).isUnitary(1e-6))
        << "the cases do not tell the verdicts apart";
  }
}

// Small circuits take the plain gate walk, 12 qubits the blocks, 18 qubits
// (more than 1,000 gates for evolve) the transpiled road; a noise node keeps
// a program on the blocks road, split at the node.
TEST(NonUnitaryGates, EveryRoadGivesThePlainState) {
  struct Case {
    size_t n, gates;
    bool noise_node;
  };
  for (const Case& c : {Case{5, 40, false}, Case{12, 90, false}, Case{12, 90, true}, Case{18, 1040, false}}) {
    const Workload w = workload(c.n, c.gates, 100 + c.n + c.noise_node, c.noise_node);
    SCOPED_TRACE(std::to_string(c.n) + " qubits, " + std::to_string(c.gates) + " gates" +
                 (c.noise_node ? ", noise node" : ""));
    const Vector expected = reference_state(w);
    ASSERT_GT(expected.norm(), 1e-3);
    ASSERT_LT(expected.norm(), 0.999);
    EXPECT_LT(difference(run_state(w.program, c.n), expected, c.noise_node), 1e-9);
    if (!c.noise_node) {
      EXPECT_LT(difference(evolve_state(w.program, c.n), expected, false), 1e-9);
    }
  }
}

// Fusion and n-qubit blocks keep the non-unitary gates as they are, in their
// place, and the programs they give run to the same state.
TEST(NonUnitaryGates, FusionAndBlocksApplyThemOnTheirOwn) {
  const Workload w = workload(6, 60, 7, false);
  const Vector expected = reference_state(w);
  std::vector<QProg> prepared;
  QProg fused = w.program;
  fused.fusion();
  prepared.push_back(fused);
  for (int width = 1; width <= 4; ++width) prepared.push_back(w.program.collect_nq_blocks(width));
  const auto kept = [](const QProg& program) {
    std::vector<std::string> names;
    for (const QGate& gate : program.gate_operations())
      if (internal::is_non_unitary_gate(gate)) names.push_back(gate.name() + describe_qubits(gate.qubits()));
    return names;
  };
  for (const QProg& program : prepared) {
    EXPECT_EQ(kept(program), kept(w.program));
    EXPECT_LT(difference(run_state(program, 6), expected, false), 1e-9);
  }
}

}  // namespace
