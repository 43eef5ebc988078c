// Expectation values of programs that hold noise nodes, exact and measured,
// against values worked by hand and the density-matrix reference: the nodes
// act in their place, each run normalised as the walks normalise theirs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Noise/StandardChannels.h"
#include "ExpvalTestSupport.h"
#include "Operators/internal/ExpectationValue.h"
#include "core/noisyrun/NoisyRunSupport.h"
#include "core/noisyrun/WideNodeCases.h"

using namespace expval_test;
using Korvo3::expval_hamiltonian;
using Korvo3::expval_pauli_operator;
using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::internal::NoisyRoad;
using noisy_test::Density;

namespace {

using Kraus = std::vector<noisy_test::Matrix>;

noisy_test::Matrix diag2(cd a, cd b) { return noisy_test::mat2(a, 0, 0, b); }

// RY(acos 0.6) |0>: <Z> = 0.6, <X> = 0.8; then the node on qubit 0 and an I
// on qubit 1.
QProg tilted_with(const Kraus& node) {
  QProg p;
  p << QGate(RY, {0}, {std::acos(0.6)}) << Karus({0}, noisy_test::flatten(node)) << QGate(I, {1}, {});
  return p;
}

struct ByHand {
  const char* name;
  Kraus node;
  double z0, x0;  // the walks' average: each run normalised after the node
};

std::vector<ByHand> by_hand() {
  const double a = std::sqrt(0.5), b = std::sqrt(0.3);
  return {
      // |1> decays half the time: P(1) 0.2 -> 0.1, coherence times sqrt(0.5).
      {"amplitude damping 0.5", noisy_test::amplitude_damping(0.5), 0.8, std::sqrt(0.5) * 0.8},
      // E(rho) = 0.5 rho + 0.3 Y rho Y, trace 0.8; Y flips both Z and X.
      {"sqrt(0.5) I and sqrt(0.3) Y, trace 0.8",
       {a * noisy_test::mat2(1, 0, 0, 1), b * noisy_test::mat2(0, cd(0, -1), cd(0, 1), 0)},
       (0.5 - 0.3) * 0.6 / 0.8,
       (0.5 - 0.3) * 0.8 / 0.8},
      // psi = (sqrt 0.8, sqrt 0.2) -> (sqrt 0.8, 0.5 sqrt 0.2), norm 0.85.
      {"one operator diag(1, 0.5)", {diag2(1, 0.5)}, 0.75 / 0.85, 0.4 / 0.85},
  };
}

PauliOperator term(const std::string& text) { return PauliOperator({text}, {1.0}); }

// A model whose only error sits on a gate these programs do not hold: the
// value is sampled and must still see the nodes.
NoiseModel elsewhere() {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(pauli_x_error(0.3), CZ);
  return model;
}

double sampled(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model) {
  testing::internal::CaptureStderr();  // the warning of a program without measurements
  const double value = expval_pauli_operator(prog, op, shots, model, 1, "CPU");
  testing::internal::GetCapturedStderr();
  return value;
}

// Five standard deviations of a mean parity of true value v over `shots`.
double five_sigma(double v, size_t shots) { return 5.0 * std::sqrt(std::max(1.0 - v * v, 1e-4) / double(shots)); }

// Tr(rho P) / Tr(rho) for the Pauli string letters[q] on qubit q.
double trace_value(const Density& d, const std::string& letters) {
  return (d.rho() * operator_test::string_matrix(letters)).trace().real() / d.rho().trace().real();
}

// The term text of letters[q] on qubit q ("XIZ" -> "X0 Z2").
std::string text_of(const std::string& letters) {
  std::string out;
  for (size_t q = 0; q < letters.size(); ++q)
    if (letters[q] != 'I') out += (out.empty() ? "" : " ") + std::string(1, letters[q]) + std::to_string(q);
  return out;
}

// The reference's values of the operator's terms, in the order the roads
// count them.
std::vector<double> values_in_term_order(const Density& d, const PauliOperator& op, size_t n) {
  std::vector<double> values;
  for (const auto& [id, t] : op.terms()) {
    std::string letters(n, 'I');
    t.for_each_letter([&](size_t q, Korvo3::HamiltonianPauli::BasePauli letter) {
      letters[q] = letter.is_X() ? 'X' : letter.is_Y() ? 'Y' : letter.is_Z() ? 'Z' : 'I';
    });
    values.push_back(trace_value(d, letters));
  }
  return values;
}

// Per term, the count of odd parities within five binomial standard
// deviations of shots (1 - <P>) / 2, plus one.
::testing::AssertionResult fits(const std::vector<uint64_t>& odd, const std::vector<double>& values, size_t shots) {
  for (size_t t = 0; t < values.size(); ++t) {
    const double p = 0.5 * (1.0 - values[t]);
    const double mean = double(shots) * p;
    const double bound = 5.0 * std::sqrt(double(shots) * p * (1.0 - p)) + 1.0;
    if (std::abs(double(odd[t]) - mean) > bound)
      return ::testing::AssertionFailure() << "term " << t << ": " << odd[t] << " odd, expected " << mean;
  }
  return ::testing::AssertionSuccess();
}

TEST(NoiseNodeExpval, NodesOnOneQubitGiveTheValuesWorkedByHand) {
  const size_t shots = 20000;
  uint64_t seed = 4100;
  for (const ByHand& c : by_hand()) {
    SCOPED_TRACE(c.name);
    const QProg prog = tilted_with(c.node);
    EXPECT_NEAR(expval_pauli_operator(prog, term("Z0"), 1, NoiseModel(), 1, "CPU"), c.z0, 1e-12);
    EXPECT_NEAR(expval_pauli_operator(prog, term("X0"), 1, NoiseModel(), 1, "CPU"), c.x0, 1e-12);
    const Hamiltonian h(PauliOperator({{"Z0", 1.0}, {"X0", 0.5}, {"Z1", 2.0}}));
    EXPECT_NEAR(expval_hamiltonian(prog, h, 1, NoiseModel(), 4, "CPU"), c.z0 + 0.5 * c.x0 + 2.0, 1e-12);
    for (const char* text : {"Z0", "X0"}) {
      noisy_test::seed_engines(++seed);
      const double value = std::string(text) == "Z0" ? c.z0 : c.x0;
      EXPECT_NEAR(sampled(prog, term(text), shots, elsewhere()), value, five_sigma(value, shots)) << text;
    }
  }
}

TEST(NoiseNodeExpval, EveryRoadOfTheMeasuredValueRunsTheNodes) {
  const size_t shots = 4000;
  uint64_t seed = 4200;
  const PauliOperator op({{"Z0", 1.0}, {"X0", 1.0}, {"Y0", 1.0}});
  for (const ByHand& c : by_hand()) {
    SCOPED_TRACE(c.name);
    const QProg prog = tilted_with(c.node);
    // Y: RY keeps the state in the x-z plane, and so do the nodes.
    std::vector<double> values;
    for (const auto& [id, t] : op.terms()) {
      double value = 0.0;
      t.for_each_letter([&](size_t, Korvo3::HamiltonianPauli::BasePauli letter) {
        value = letter.is_Z() ? c.z0 : letter.is_X() ? c.x0 : 0.0;
      });
      values.push_back(value);
    }
    const bool keeps_trace = std::string(c.name) == "amplitude damping 0.5";
    std::vector<NoisyRoad> roads = {NoisyRoad::automatic, NoisyRoad::shot_by_shot};
    if (keeps_trace) roads.insert(roads.end(), {NoisyRoad::density_matrix, NoisyRoad::trajectories});
    for (NoisyRoad road : roads) {
      noisy_test::seed_engines(++seed);
      testing::internal::CaptureStderr();
      const std::vector<uint64_t> odd = Korvo3::internal::noisy_odd_counts(prog, op, shots, elsewhere(), road);
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(fits(odd, values, shots)) << int(road);
    }
  }
}

// Wide nodes of every kind, exact and on every road, against rho.
TEST(NoiseNodeExpval, WideNodesMatchTheDensityMatrixReference) {
  const size_t shots = 3000;
  uint64_t seed = 4300;
  for (const noisy_test::WideNodeCase& c : noisy_test::wide_node_cases()) {
    SCOPED_TRACE(c.name);
    const QProg prog = noisy_test::wide_node_program(c);
    const Density d = noisy_test::wide_node_density(c);
    std::vector<std::string> letters = {"ZZ", "IIX", "YXIZ", "XIYIX", "ZIIIZ"};
    for (std::string& l : letters) l.resize(c.qubits, 'I');
    std::vector<std::string> texts;
    std::vector<double> values;
    for (const std::string& l : letters) {
      texts.push_back(text_of(l));
      values.push_back(trace_value(d, l));
    }
    for (size_t t = 0; t < texts.size(); ++t)
      EXPECT_NEAR(expval_pauli_operator(prog, term(texts[t]), 1, NoiseModel(), 1, "CPU"), values[t], 1e-10)
          << texts[t];
    const PauliOperator op(texts, std::vector<std::complex<double>>(texts.size(), 1.0));
    values = values_in_term_order(d, op, c.qubits);
    for (NoisyRoad road :
         {NoisyRoad::automatic, NoisyRoad::shot_by_shot, NoisyRoad::density_matrix, NoisyRoad::trajectories}) {
      noisy_test::seed_engines(++seed);
      testing::internal::CaptureStderr();
      const std::vector<uint64_t> odd = Korvo3::internal::noisy_odd_counts(prog, op, shots, elsewhere(), road);
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(fits(odd, values, shots)) << int(road);
    }
  }
}

// Nodes in nested programs, several nodes, measurements in the program: the
// exact value is rho's, measurements playing no part in it.
TEST(NoiseNodeExpval, NodesInNestedProgramsActInTheirPlace) {
  const Kraus damping = noisy_test::amplitude_damping(0.3);
  const Kraus flip = noisy_test::bit_flip(0.2);
  QProg inner;
  inner << Karus({0}, noisy_test::flatten(damping)) << QGate(CNOT, {0, 1}, {});
  QProg prog;
  prog << QGate(H, {0}, {}) << QGate(RY, {2}, {0.9}) << inner << QMeasure(Qubit(1), CBit(1));
  prog << Karus({2, 1},
                noisy_test::flatten({std::sqrt(0.6) * noisy_test::Matrix::Identity(4, 4),
                                     std::sqrt(0.4) * reference::kron(reference::pauli('Z'), reference::pauli('X'))}));
  prog << QGate(RX, {1}, {0.7}) << Karus({1}, noisy_test::flatten(flip));
  Density d(3);
  d.gate(noisy_test::hadamard(), {0}).gate(QGate(RY, {2}, {0.9}).matrix(true), {2}).channel(damping, {0});
  d.gate(reference::pauli('X'), {1}, {0});
  d.channel({std::sqrt(0.6) * noisy_test::Matrix::Identity(4, 4),
             std::sqrt(0.4) * reference::kron(reference::pauli('Z'), reference::pauli('X'))},
            {2, 1});
  d.gate(QGate(RX, {1}, {0.7}).matrix(true), {1}).channel(flip, {1});
  for (const std::string letters : {"ZZI", "XXI", "IYZ", "XIX", "IZZ"})
    EXPECT_NEAR(expval_pauli_operator(prog, term(text_of(letters)), 1, NoiseModel(), 1, "CPU"), trace_value(d, letters),
                1e-12)
        << letters;
}

// After a node that draws, each run is normalised on its own: a node whose
// operators change the trace by an amount that depends on the state then
// has no density-matrix value, and the exact road refuses it. Before one,
// or evenly scaled, it is taken.
TEST(NoiseNodeExpval, UnevenNodesAfterADrawingNodeAreRefused) {
  const Kraus flip = noisy_test::bit_flip(0.2);
  const Kraus uneven = {diag2(1, 0.5)};
  const Kraus even = {0.5 * noisy_test::hadamard()};
  auto program = [](const Kraus& first, const Kraus& second) {
    QProg p;
    p << QGate(RY, {0}, {std::acos(0.6)}) << Karus({0}, noisy_test::flatten(first))
      << Karus({0}, noisy_test::flatten(second));
    return p;
  };
  reference::expect_error<std::invalid_argument>(
      [&] { expval_pauli_operator(program(flip, uneven), term("Z0"), 1, NoiseModel(), 1, "CPU"); },
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>an exact expectation value takes a noise "
      "node whose operators change the trace unevenly (sum K^dagger K not a multiple of the identity) only before "
      "the first noise node of two or more operators; sample it under a noise model instead.\n\t<Problem>Here,noise "
      "node 2 (on qubits [0]) follows one.\n");
  // Uneven first: one pure state meets it. diag(1, 0.5) gives P(1) = 0.05 / 0.85,
  // then the flip.
  const double p1 = 0.05 / 0.85;
  const double z_before_flip = 1.0 - 2.0 * p1;
  EXPECT_NEAR(expval_pauli_operator(program(uneven, flip), term("Z0"), 1, NoiseModel(), 1, "CPU"),
              0.6 * z_before_flip, 1e-12);
  // An evenly scaled operator after the flip: Z becomes X under H.
  Density d(1);
  d.gate(QGate(RY, {0}, {std::acos(0.6)}).matrix(true), {0}).channel(flip, {0}).channel(even, {0});
  EXPECT_NEAR(expval_pauli_operator(program(flip, even), term("X0"), 1, NoiseModel(), 1, "CPU"), trace_value(d, "X"),
              1e-12);
  // The measured value runs every order.
  noisy_test::seed_engines(4400);
  const double sampled_value = sampled(program(flip, uneven), term("Z0"), 20000, elsewhere());
  // The walks: after the flip, 0.8 of them hold P(1) 0.2 and 0.2 hold 0.8;
  // diag(1, 0.5) takes each to P(1) 0.05 / 0.85 or 0.2 / 0.4.
  const double walks = 0.8 * (1.0 - 2.0 * 0.05 / 0.85) + 0.2 * (1.0 - 2.0 * 0.2 / 0.4);
  EXPECT_NEAR(sampled_value, walks, five_sigma(walks, 20000));
}

// A gate that is not unitary weighs a walk's state as unevenly as such a
// node: after a node that draws, the exact road refuses it too, a unitary
// oracle there is taken, and the sampled value runs every case. The walks of
// RY(acos 0.6), a bit flip of 0.2, then diag(1, 0.5) hold P(1) 0.05 / 0.85 or
// 0.2 / 0.4.
TEST(NoiseNodeExpval, GatesThatAreNotUnitaryAfterADrawingNodeAreRefused) {
  const Kraus flip = noisy_test::bit_flip(0.2);
  auto program = [&](const QGate& gate) {
    QProg p;
    p << QGate(RY, {0}, {std::acos(0.6)}) << Karus({0}, noisy_test::flatten(flip)) << QGate(H, {1}, {}) << gate;
    return p;
  };
  struct Row {
    QGate gate;
    std::string problem;
  };
  const std::vector<Row> refused = {
      {QOracle({0}, diag2(1, 0.5)), "gate 3 (ORACLE on qubits [0]) follows one."},
      {QGate(P0, {0}, {}), "gate 3 (P0 on qubits [0]) follows one."},
      {QGate(P1, {0}, {1}, {}), "gate 3 (P1 on qubits [1, 0]) follows one."},
  };
  for (const Row& row : refused)
    reference::expect_error<std::invalid_argument>(
        [&] { expval_pauli_operator(program(row.gate), term("Z0"), 1, NoiseModel(), 1, "CPU"); },
        "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>an exact expectation value takes a gate "
        "that is not unitary (a projector, an oracle whose matrix is not) only before the first noise node of two or "
        "more operators; sample it under a noise model instead.\n\t<Problem>Here," +
            row.problem + "\n");
  // A unitary oracle after the node: rho's value.
  const noisy_test::Matrix turn = reference::random_unitary(2, 23);
  Density d(2);
  d.gate(QGate(RY, {0}, {std::acos(0.6)}).matrix(true), {0}).channel(flip, {0}).gate(turn, {0});
  EXPECT_NEAR(expval_pauli_operator(program(QOracle({0}, turn)), term("Z0"), 1, NoiseModel(), 1, "CPU"),
              trace_value(d, "ZI"), 1e-12);
  // Before the node, the one pure state meets it: taken.
  QProg before;
  before << QGate(RY, {0}, {std::acos(0.6)}) << QOracle({0}, diag2(1, 0.5)) << Karus({0}, noisy_test::flatten(flip));
  EXPECT_NEAR(expval_pauli_operator(before, term("Z0"), 1, NoiseModel(), 1, "CPU"),
              0.6 * (1.0 - 2.0 * 0.05 / 0.85), 1e-12);
  noisy_test::seed_engines(4500);
  const double value = sampled(program(QOracle({0}, diag2(1, 0.5))), term("Z0"), 20000, elsewhere());
  const double walks = 0.8 * (1.0 - 2.0 * 0.05 / 0.85) + 0.2 * (1.0 - 2.0 * 0.2 / 0.4);
  EXPECT_NEAR(value, walks, five_sigma(walks, 20000));
}

TEST(NoiseNodeExpval, SizesBeyondTheLimitsAreRefused) {
  // Thirty-one qubits: no density matrix, and no state is made before the refusal.
  QProg wide;
  wide << QGate(H, {0}, {}) << Karus({0}, noisy_test::flatten(noisy_test::bit_flip(0.1))) << QGate(I, {30}, {});
  reference::expect_error<std::invalid_argument>(
      [&] { expval_pauli_operator(wide, term("Z0"), 1, NoiseModel(), 1, "CPU"); },
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>the exact expectation value of a program "
      "whose noise nodes draw needs its density matrix (16 4^n bytes) in memory.\n\t<Problem>Here,the program has "
      "31 qubits, more than the memory left holds.\n");
  // A node on 16 qubits, on both roads.
  std::vector<size_t> sixteen(16);
  for (size_t q = 0; q < 16; ++q) sixteen[q] = q;
  QProg huge;
  huge << Karus(sixteen, {{1.0}, {0.0}});
  // After a node that draws, as the first node.
  QProg after_draw;
  after_draw << Karus({0}, noisy_test::flatten(noisy_test::bit_flip(0.1))) << Karus(sixteen, {{1.0}, {0.0}});
  for (const QProg& prog : {huge, after_draw})
    for (const NoiseModel& model : {NoiseModel(), elsewhere()}) {
      testing::internal::CaptureStderr();
      reference::expect_error<std::runtime_error>(
          [&] { expval_pauli_operator(prog, term("Z0"), 10, model, 1, "CPU"); },
          "a noise node on 16 qubits is too large to apply");
      testing::internal::GetCapturedStderr();
    }
}

}  // namespace
