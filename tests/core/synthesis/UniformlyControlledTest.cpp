/*
 * Checks the uniformly controlled rotations and gates and the diagonal decomposition against block
 * matrices built entry by entry. A typical test builds a circuit, takes its operator on the
 * controls and target alone, and compares it with the reference whose bit order matches that qubit
 * list: the target last for controls on the low bits, first for the target on bit 0. Other tests
 * pin what an operator cannot show, such as gate counts, gate order, exact angles and the texts of
 * refusals.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Utils/UniformlyControlledGates.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using reference::pauli;
using reference::random_unitary;
using reference::rotation;

// sum_x |x><x| (x on the first n bits) with gates[x] on the bit above them.
Matrix controls_low_reference(const std::vector<Matrix>& gates) {
  // The target's bit is worth `states`, so it selects the half and x the place within it. With two
  // gates, gates[1](0, 1) lands at row 1, column 1 + 2 = 3.
  const Eigen::Index states = static_cast<Eigen::Index>(gates.size());
  Matrix m = Matrix::Zero(2 * states, 2 * states);
  for (Eigen::Index x = 0; x < states; ++x)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) m(x + states * r, x + states * c) = gates[x](r, c);
  return m;
}

// The same gate with the target on bit 0 and control state x on the bits above.
Matrix target_low_reference(const std::vector<Matrix>& gates) {
  const Eigen::Index states = static_cast<Eigen::Index>(gates.size());
  Matrix m = Matrix::Zero(2 * states, 2 * states);
  // With the target lowest, a control state's two indices are neighbours, so each gate stays one
  // block: gates[1] fills rows and columns 2 and 3.
  for (Eigen::Index x = 0; x < states; ++x) m.block(2 * x, 2 * x, 2, 2) = gates[x];
  return m;
}

// Listed last, the target becomes the highest index bit in circuit_unitary_on, which is the layout
// of controls_low_reference.
std::vector<size_t> with_target(std::vector<size_t> controls, size_t target) {
  controls.push_back(target);
  return controls;
}

std::vector<double> random_angles(size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  std::vector<double> angles(count);
  for (double& a : angles) a = angle(engine);
  return angles;
}

int count_kind(const QCircuit& circuit, Korvo3::GateType kind) {
  int n = 0;
  for (const auto& gate : circuit.gate_operations(false)) n += gate.gate_type() == kind;
  return n;
}

// Entry n holds n controls, and other tests index the list by that count, so the order of the
// entries matters. The controls are mostly unsorted, which shows up a circuit that takes them by
// number instead of by place. They all stay below kTarget, so the target is never among them.
const std::vector<std::vector<size_t>> kControlLists = {{}, {3}, {4, 1}, {0, 5, 2}, {6, 1, 4, 2}, {2, 7, 0, 5, 3}};
constexpr size_t kTarget = 8;

TEST(UniformlyControlledRotations, MatchBlockDiagonalMatrices) {
  uint64_t seed = 1;
  for (const auto& controls : kControlLists) {
    const auto angles = random_angles(size_t{1} << controls.size(), ++seed);
    for (auto [kind, letter] : {std::pair{Korvo3::RY, 'Y'}, std::pair{Korvo3::RZ, 'Z'}}) {
      const QCircuit circuit = kind == Korvo3::RY ? Korvo3::ucry_decomposition(controls, kTarget, angles)
                                                  : Korvo3::ucrz_decomposition(controls, kTarget, angles);
      std::vector<Matrix> gates;
      for (double a : angles) gates.push_back(rotation(pauli(letter), a));
      const Matrix V = circuit_unitary_on(circuit, with_target(controls, kTarget));
      // The phase is compared too: these rotations have to come out exactly, not merely up to a
      // global factor.
      EXPECT_LT(distance_with_phase(V, controls_low_reference(gates)), 1e-12) << controls.size() << letter;
      // One CNOT follows each of the 2^k rotations, the last one restoring the target; without
      // controls there is a single rotation and no CNOT.
      EXPECT_EQ(count_kind(circuit, Korvo3::CNOT), controls.empty() ? 0 : 1 << controls.size());
    }
  }
}

TEST(UniformlyControlledRotations, SequencesOfOneAndTwoControls) {
  const QCircuit one = Korvo3::ucry_decomposition({3}, 1, {0.5, 0.1});
  const auto gates = one.gate_operations(false);
  ASSERT_EQ(gates.size(), 4u);
  EXPECT_EQ(gates[0].gate_type(), Korvo3::RY);
  // The angles are the half sum (0.5 + 0.1) / 2 = 0.3 and the half difference (0.5 - 0.1) / 2 =
  // 0.2. With the control at 0 they add up to 0.5; at 1 the two CNOTs turn the sign of the second,
  // leaving 0.1.
  EXPECT_DOUBLE_EQ(gates[0].m_parameters[0], 0.3);
  EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{3, 1}));
  EXPECT_DOUBLE_EQ(gates[2].m_parameters[0], 0.2);
  EXPECT_EQ(gates[3].target_qubits(), (std::vector<size_t>{3, 1}));

  std::vector<size_t> cnot_controls;
  for (const auto& gate : Korvo3::ucrz_decomposition({5, 2}, 0, random_angles(4, 3)).gate_operations(false))
    if (gate.gate_type() == Korvo3::CNOT) cnot_controls.push_back(gate.target_qubits()[0]);
  // The controls follow the bit that changes along the cyclic Gray code 0, 1, 3, 2, 0: bits 0, 1,
  // 0, 1, where bit 0 is the first listed control, 5.
  EXPECT_EQ(cnot_controls, (std::vector<size_t>{5, 2, 5, 2}));
}

TEST(UniformlyControlledRotations, TinyAnglesAreLeftOut) {
  EXPECT_EQ(Korvo3::ucry_decomposition({}, 2, {1e-11}).gate_operations(false).size(), 0u);
  EXPECT_EQ(Korvo3::ucry_decomposition({}, 2, {0.3}).gate_operations(false).size(), 1u);
  // Eight equal angles leave their mean, 0.7, on the first rotation and about zero on the other
  // seven, which are dropped. The CNOTs all stay.
  const QCircuit equal = Korvo3::ucry_decomposition({0, 1, 2}, 3, std::vector<double>(8, 0.7));
  EXPECT_EQ(count_kind(equal, Korvo3::RY), 1);
  EXPECT_EQ(count_kind(equal, Korvo3::CNOT), 8);
}

TEST(UniformlyControlledRotations, BruteForceCircuitUsesTheReversedSortedConvention) {
  for (const std::vector<size_t>& controls : {std::vector<size_t>{}, {5, 2}, {4, 0, 6}}) {
    const auto angles = random_angles(size_t{1} << controls.size(), 11);
    const QCircuit circuit = Korvo3::ucry_circuit(controls, 3, angles);
    // Sorted controls, the smallest one the most significant bit of the angle index.
    std::vector<size_t> sorted = controls;
    std::sort(sorted.begin(), sorted.end());
    // Reversed, because circuit_unitary_on puts the first listed qubit on bit 0. Controls {4, 0,
    // 6} become {6, 4, 0}, so angle 1 belongs to qubit 6 alone being set.
    std::vector<size_t> low_first(sorted.rbegin(), sorted.rend());
    std::vector<Matrix> gates;
    for (double a : angles) gates.push_back(rotation(pauli('Y'), a));
    const Matrix V = circuit_unitary_on(circuit, with_target(low_first, 3));
    EXPECT_LT(distance_with_phase(V, controls_low_reference(gates)), 1e-12);
  }
}

TEST(DiagonalDecomposition, MatchesTheDiagonalUpToPhase) {
  const std::vector<size_t> qubits = {4, 1, 6, 0, 3};
  for (size_t k = 0; k <= 5; ++k) {
    const auto phases = random_angles(size_t{1} << k, 40 + k);
    std::vector<cd> diagonal;
    for (double p : phases) diagonal.push_back(std::polar(1.0, p));
    const std::vector<size_t> used(qubits.begin(), qubits.begin() + k);
    // All five qubits are passed though the diagonal has 2^k entries: just the first k may carry
    // gates, as circuit_unitary_on throws for a gate on a qubit outside `used`. At k = 0 the one
    // entry is a global phase, which the distance ignores.
    const QCircuit circuit = Korvo3::diagonal_decomposition(qubits, diagonal);
    const Matrix expected = Eigen::Map<const Eigen::VectorXcd>(diagonal.data(), diagonal.size()).asDiagonal();
    EXPECT_LT(distance_up_to_phase(circuit_unitary_on(circuit, used), expected), 1e-12) << k;
  }
  const auto gates = Korvo3::diagonal_decomposition({7}, {1, cd(0, 1)}).gate_operations(false);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), Korvo3::RZ);
  // RZ(t) puts a phase difference of t between the two states; here the phases are 0 and pi/2, so
  // t is pi/2 and the common phase is lost.
  EXPECT_DOUBLE_EQ(gates[0].m_parameters[0], M_PI / 2);
}

TEST(UniformlyControlledGates, MatchUpToPhaseWithAndWithoutTheDiagonal) {
  uint64_t seed = 100;
  for (size_t n = 0; n <= 4; ++n) {
    const std::vector<size_t> controls(kControlLists[n].begin(), kControlLists[n].end());
    std::vector<Eigen::MatrixXcd> gates;
    std::vector<Matrix> as_reference;
    for (size_t j = 0; j < (size_t{1} << n); ++j) {
      gates.push_back(random_unitary(2, ++seed));
      as_reference.push_back(gates.back());
    }
    const QCircuit full = Korvo3::uc_decomposition(controls, kTarget, gates, false);
    EXPECT_LT(distance_up_to_phase(circuit_unitary_on(full, with_target(controls, kTarget)),
                                   controls_low_reference(as_reference)),
              1e-9)
        << n;
    // With the last argument true the circuit equals the gates up to a diagonal that is left to
    // the caller. That saves gates: 2^n one-qubit gates and 2^n - 1 CNOTs remain, so n = 0 gives
    // one gate and no CNOT.
    const QCircuit bare = Korvo3::uc_decomposition(controls, kTarget, gates, true);
    EXPECT_EQ(count_kind(bare, Korvo3::U4), 1 << n);
    EXPECT_EQ(count_kind(bare, Korvo3::CNOT), (1 << n) - 1);
    std::vector<Eigen::MatrixXcd> singles;
    Eigen::VectorXcd diagonal;
    _dec_uc_sqg(gates, singles, diagonal);
    // The diagonal from _dec_uc_sqg is indexed with the target on bit 0, so the operator is taken
    // in that order, and the reference is the one with the target low. The diagonal multiplies
    // from the left because it acts after the circuit.
    std::vector<size_t> target_first{kTarget};
    target_first.insert(target_first.end(), controls.begin(), controls.end());
    const Matrix with_diagonal = Matrix(diagonal.asDiagonal()) * circuit_unitary_on(bare, target_first);
    EXPECT_LT(distance_up_to_phase(with_diagonal, target_low_reference(as_reference)), 1e-9) << n;
  }
}

TEST(UniformlyControlledGates, EqualPairsAndTheEigenvalueSwap) {
  const Matrix u = random_unitary(2, 5);
  // Equal pairs: a b^H is the identity. A pair with b = a Z: the eigenvalues are -i and i.
  const std::vector<std::vector<Eigen::MatrixXcd>> lists = {
      {u, u}, {u, u, u, u}, {u, u * pauli('Z')}, {u * pauli('Z'), u}, {u, u * pauli('X'), u, u * pauli('Y')}};
  // Independent random gates would practically never form such pairs, so they are made from one u.
  // The order within a pair is tried both ways, and the four-gate lists bring two pairs into one
  // circuit.
  for (const auto& gates : lists) {
    const size_t n = gates.size() == 2 ? 1 : 2;
    const std::vector<size_t> controls(kControlLists[n].begin(), kControlLists[n].end());
    std::vector<Matrix> as_reference(gates.begin(), gates.end());
    const QCircuit full = Korvo3::uc_decomposition(controls, kTarget, gates, false);
    EXPECT_LT(distance_up_to_phase(circuit_unitary_on(full, with_target(controls, kTarget)),
                                   controls_low_reference(as_reference)),
              1e-9);
  }
}

// A gate list the unitarity check (1e-6) accepts although some gates are
// off unitary: the circuit realises the closest unitary of each gate, so it
// is no further from the input than the input is from those.
TEST(UniformlyControlledGates, NearlyUnitaryGatesAreRealisedAtTheirClosestUnitary) {
  // X with `offset` in its zero corner. Its closest unitary has about offset/2 and -offset/2 on
  // the diagonal, so the two lie about offset/sqrt(2) apart: 7e-9 for 1e-8.
  const auto shifted_x = [](double offset) {
    Matrix m = pauli('X');
    m(0, 0) = offset;
    return m;
  };
  // Every third gate, from the first on, is a shifted X and the rest are disturbed random
  // unitaries. The noise seeds start 50 further on, clear of the unitaries' seeds for the up to 16
  // gates used here.
  const auto mixed = [&](size_t count, double offset, uint64_t seed) {
    std::vector<Matrix> gates;
    for (size_t j = 0; j < count; ++j)
      gates.push_back(j % 3 == 0 ? shifted_x(offset) : off_unitary(random_unitary(2, seed + j), offset, seed + 50 + j));
    return gates;
  };
  const Matrix I = Matrix::Identity(2, 2);
  struct Case {
    const char* name;
    std::vector<Matrix> gates;
  };
  const std::vector<Case> cases = {
      {"I, X + 1e-8", {I, shifted_x(1e-8)}},
      {"X + 1e-8, I", {shifted_x(1e-8), I}},
      {"I, X + 1e-6", {I, shifted_x(1e-6)}},
      {"X + 1e-6, I", {shifted_x(1e-6), I}},
      {"X + 1e-8 alone", {shifted_x(1e-8)}},
      {"two controls, 1e-7", mixed(4, 1e-7, 10)},
      {"four controls, 1e-8", mixed(16, 1e-8, 20)},
      {"four controls, 3e-7", mixed(16, 3e-7, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate count is a power of two, so its trailing zero bits give the number of controls: 16
    // gates, 4 controls.
    const size_t n = static_cast<size_t>(std::countr_zero(c.gates.size()));
    const std::vector<size_t> controls(kControlLists[n].begin(), kControlLists[n].end());
    std::vector<Matrix> closest;
    for (const Matrix& gate : c.gates) closest.push_back(polar_factor(gate));
    const std::vector<Eigen::MatrixXcd> input(c.gates.begin(), c.gates.end());
    const Matrix V = circuit_unitary_on(Korvo3::uc_decomposition(controls, kTarget, input, false),
                                        with_target(controls, kTarget));
    const Matrix wanted = controls_low_reference(closest);
    const Matrix given = controls_low_reference(c.gates);
    // Even the 1e-8 shift exceeds this tolerance, so a circuit that reproduced the shifted gate
    // itself would fail here.
    EXPECT_LT(distance_up_to_phase(V, wanted), 1e-9);
    // The triangle inequality: the distance to the input is at most the distance to the closest
    // unitaries plus theirs to the input.
    EXPECT_LT(distance_up_to_phase(V, given), (wanted - given).norm() + 1e-9);
  }
}

TEST(UniformlyControlledErrors, ErrorLines) {
  const Eigen::MatrixXcd I = Eigen::MatrixXcd::Identity(2, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reference::error_text([&] { Korvo3::diagonal_decomposition({0}, {1, 1.1}); }), "val error");
  EXPECT_EQ(reference::error_text([&] { Korvo3::uc_decomposition({0}, 2, {I, Eigen::MatrixXcd(2 * I)}, true); }),
            "uc_circuit not valid matrix!");
  EXPECT_EQ(reference::error_text([&] { Korvo3::diagonal_decomposition({0, 1}, {1, 1, 1}); }), "diag size must be 2^k");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find(" 169 diagonal_decomposition val error\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" 227 uc_decomposition uc_circuit not valid matrix!\n"), std::string::npos) << lines;
  // Three calls fail but two lines are written: the size mismatch reports through its exception
  // alone.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

TEST(DiagonalDecomposition, TwoQubitSteps) {
  const std::vector<double> phi{0.1, 0.5, -0.7, 1.3};
  std::vector<cd> diagonal;
  for (double p : phi) diagonal.push_back(std::polar(1.0, p));
  const QCircuit circuit = Korvo3::diagonal_decomposition({4, 9}, diagonal);
  // One node for each qubit's step, counted even where a step adds no gate.
  ASSERT_EQ(circuit.m_nodes.size(), 2u);
  // Qubit 4 is bit 0, so its rotation takes the phase difference within each pair: 0.5 - 0.1 = 0.4
  // with qubit 9 at 0, and 1.3 + 0.7 = 2.0 with it at 1.
  const auto first = Korvo3::ucrz_decomposition({9}, 4, {phi[1] - phi[0], phi[3] - phi[2]});
  // What is left is the difference of the pairs' means. Both means are 0.3 here, so the angle is
  // zero up to rounding and this step contributes no gate.
  const auto second = Korvo3::ucrz_decomposition({}, 9, {((phi[2] + phi[3]) - (phi[0] + phi[1])) / 2});
  const auto gates = circuit.gate_operations(false);
  std::vector<Korvo3::QGate> expected = first.gate_operations(false);
  for (const auto& g : second.gate_operations(false)) expected.push_back(g);
  ASSERT_EQ(gates.size(), expected.size());
  for (size_t i = 0; i < gates.size(); ++i) {
    EXPECT_EQ(gates[i].gate_type(), expected[i].gate_type());
    EXPECT_EQ(gates[i].target_qubits(), expected[i].target_qubits());
    // Compared without a tolerance: computing the angles in another order of operations can fail
    // this even where the operator agrees to rounding.
    EXPECT_EQ(gates[i].m_parameters, expected[i].m_parameters);
  }
}

TEST(UniformlyControlledErrors, Texts) {
  using reference::expect_error;
  const Eigen::MatrixXcd I = Eigen::MatrixXcd::Identity(2, 2);
  // Three gates also disagree with two controls; the power of two is checked first.
  expect_error<std::runtime_error>([&] { Korvo3::uc_decomposition({0, 1}, 2, {I, I, I}, true); }, "need power of 2");
  expect_error<std::runtime_error>([&] { Korvo3::uc_decomposition({0}, 2, {I, I, I, I}, true); },
                                   "not correspond  ctrl qubits size");
  // No controls still call for one gate, so an empty list is refused, by the count check.
  expect_error<std::runtime_error>([&] { Korvo3::uc_decomposition({}, 2, {}, true); },
                                   "not correspond  ctrl qubits size");
  // The 3x3 identity is unitary, so it is the shape that is refused here, with the same text as a
  // gate that is not unitary.
  expect_error<std::runtime_error>([&] { Korvo3::uc_decomposition({0}, 2, {I, Eigen::MatrixXcd::Identity(3, 3)}, true); },
                                   "uc_circuit not valid matrix!");
  expect_error<std::runtime_error>([&] { Korvo3::uc_decomposition({0}, 2, {I, Eigen::MatrixXcd(2 * I)}, true); },
                                   "uc_circuit not valid matrix!");
  expect_error<std::runtime_error>([&] { Korvo3::diagonal_decomposition({0, 1}, {1, 1, 1}); }, "diag size must be 2^k");
  expect_error<std::runtime_error>([&] { Korvo3::diagonal_decomposition({0}, {1, 1.1}); }, "val error");
  EXPECT_TRUE(Korvo3::diagonal_decomposition({0}, {1, 1}).gate_operations(false).empty());

  expect_error<std::invalid_argument>([&] { Korvo3::ucry_decomposition({0, 1}, 2, {0.1, 0.2}); },
                                      "ucry_decomposition: expected 2^2 entries, got 2");
  // Four angles are the right number for two controls, which leaves the repeated target as the one
  // reason to refuse.
  expect_error<std::invalid_argument>([&] { Korvo3::ucrz_decomposition({0, 2}, 2, {0, 0, 0, 0}); },
                                      "ucrz_decomposition: the target is among the controls");
  expect_error<std::invalid_argument>([&] { Korvo3::ucry_circuit({1, 1}, 2, {0, 0, 0, 0}); },
                                      "ucry_circuit: a control is listed twice");
  expect_error<std::invalid_argument>([&] { Korvo3::uc_decomposition({2}, 2, {I, I}, true); },
                                      "uc_decomposition: the target is among the controls");
  // Four entries are a power of two but need two qubits; fewer entries than the qubits could carry
  // are accepted, more are not.
  expect_error<std::invalid_argument>([&] { Korvo3::diagonal_decomposition({0}, {1, 1, 1, 1}); },
                                      "diagonal_decomposition: 1 qubits cannot carry a diagonal of 2^2 entries");
  // Controls 1 to 31 keep clear of target 0. The angle list is empty, so the limit has to be
  // checked before the entry count, and no list of 2^31 angles is needed.
  std::vector<size_t> many(31);
  for (size_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  expect_error<std::invalid_argument>([&] { Korvo3::ucry_decomposition(many, 0, {}); },
                                      "ucry_decomposition: more than 30 controls are not supported");
  expect_error<std::invalid_argument>([] { _gray_code(31); }, "_gray_code: the width must lie in [0, 30]");
}

}  // namespace
