/*
 * Turns 4x4 unitaries into circuits of CZ and U4 gates with the shared decomposer, then multiplies
 * circuits back into matrices and measures how far they lie from their targets. The CZ count the
 * decomposer predicts is compared with the count its circuits contain, for known classes, random
 * matrices and sweeps close to the special classes. Weyl coordinates, the traces that rate the
 * four forms, refusals and use from several threads are checked as well. The tests go through one
 * decomposer object, so nothing that one call leaves behind may alter the result of another.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using Korvo3::TwoQubitBasisDecomposer;
using reference::random_unitary;

const TwoQubitBasisDecomposer& decomposer() { return TwoQubitBasisDecomposer::getInstance(); }

// Tally of one circuit's gates. Anything that is neither CZ nor U4 lands in other, which
// check_circuit requires to be zero.
struct Counts {
  int cz = 0, u4 = 0, other = 0;
};

Counts count_gates(const QCircuit& circuit) {
  Counts counts;
  for (const auto& gate : circuit.gate_operations(false)) {
    if (gate.gate_type() == Korvo3::CZ) ++counts.cz;
    else if (gate.gate_type() == Korvo3::U4) ++counts.u4;
    else ++counts.other;
  }
  return counts;
}

// Checks the circuit against the target on qubits (0, 1) and returns the error
// of the measure that applies: with the phase when no U4 was left out.
double check_circuit(const QCircuit& circuit, const Matrix& target, const std::string& name) {
  const Counts counts = count_gates(circuit);
  // EXPECT rather than ASSERT, so the error is still measured and returned when a count is off.
  EXPECT_EQ(counts.other, 0) << name;
  EXPECT_LE(counts.cz, 3) << name;
  const Matrix V = circuit_unitary(circuit, 2);
  // n CZ gates separate n + 1 layers of two one-qubit gates: 3 CZ go with 8 U4, none with 2. With
  // fewer U4 than that, a local gate was dropped and its phase with it, so only the distance up to
  // phase is meaningful.
  const bool complete = counts.u4 == 2 * counts.cz + 2;
  const double error = complete ? distance_with_phase(V, target) : distance_up_to_phase(V, target);
  EXPECT_LT(error, 1e-9) << name << (complete ? " (phase kept)" : " (up to phase)");
  return error;
}

struct CountCase {
  std::string name;
  Matrix matrix;
  int expected;
};

// Targets paired with the CZ count their class needs: 0 for local products, 1 for the CNOT class,
// 2 when the third Weyl coordinate is zero, 3 otherwise. Local gates on either side leave that
// count unchanged, which the dressed entries rely on.
std::vector<CountCase> count_cases() {
  std::vector<CountCase> cases = {
      {"identity", Matrix::Identity(4, 4), 0},
      {"phase times identity", std::polar(1.0, 0.7) * Matrix::Identity(4, 4), 0},
      {"cnot", cnot_low_control(), 1},
      {"cz", cz(), 1},
      {"iswap", iswap(), 2},
      {"swap", swap(), 3},
  };
  std::mt19937_64 engine(2026);
  // Keeps 0.05 away from both 0 and pi/4, so a drawn pair never comes close to the identity, CNOT
  // or iSWAP classes, where the count could differ or hang on rounding.
  std::uniform_real_distribution<double> angle(0.05, M_PI / 4 - 0.05);
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const std::string id = std::to_string(seed);
    // The seed offsets of 10, 20, 40 and 50 keep the local factors of one round apart from each
    // other, as seed only runs to 6.
    cases.push_back({"product " + id, random_local(seed), 0});
    cases.push_back({"dressed cnot " + id, random_local(seed + 10) * cnot_low_control() * random_local(seed + 20), 1});
    double a = angle(engine), b = angle(engine);
    // Weyl coordinates are ordered with the larger first, so the drawn pair is put in that order
    // before it is used as (a, b, 0).
    if (a < b) std::swap(a, b);
    cases.push_back({"dressed Ud(a, b, 0) " + id, locally_equivalent(a, b, 0, seed + 30), 2});
    cases.push_back({"dressed swap " + id, random_local(seed + 40) * swap() * random_local(seed + 50), 3});
  }
  // A random unitary has a nonzero third coordinate with probability one, hence three CZ for each
  // of these.
  for (uint64_t seed = 1; seed <= 30; ++seed)
    cases.push_back({"haar " + std::to_string(seed), random_unitary(4, seed + 4000), 3});
  return cases;
}

class BasisDecomposer : public ::testing::Test {
 protected:
  // Puts the library's generator in the same state before each test, so draws from it do not
  // depend on which tests ran earlier.
  void SetUp() override { Korvo3::internal::reseed_random_generator(424242); }
};

TEST_F(BasisDecomposer, ChoosesTheMinimalCzCountAndRebuildsTheTarget) {
  double worst = 0;
  for (const auto& c : count_cases()) {
    const QCircuit circuit = decomposer().decompose(c.matrix, {0, 1});
    // The count is taken twice, from the circuit and from the prediction. Comparing both with the
    // known value also catches the case where the two agree on a wrong number.
    EXPECT_EQ(count_gates(circuit).cz, c.expected) << c.name;
    EXPECT_EQ(decomposer().num_basis_gates(c.matrix), c.expected) << c.name;
    worst = std::max(worst, check_circuit(circuit, c.matrix, c.name));
  }
  RecordProperty("worst_decomposition_error", scientific(worst));
}

// The count prices a gate before it is synthesised, so it must be what the
// synthesis spends, where the decomposition snaps coordinates to a special
// class too: families through the special classes, at angles just inside
// and outside the snapping's reach of each class, bare and between local
// gates.
TEST_F(BasisDecomposer, CountIsWhatDecomposeSpendsNearEverySpecialClass) {
  const double q = M_PI / 4;
  using Family = std::function<Matrix(double)>;
  const Matrix Z = reference::pauli('Z');
  const std::vector<std::pair<const char*, Family>> families = {
      {"RXX", [](double t) { return interaction(-t / 2, 0, 0); }},
      {"RYY", [](double t) { return interaction(0, -t / 2, 0); }},
      {"RZZ", [](double t) { return interaction(0, 0, -t / 2); }},
      {"CP", [](double t) {
         // diag(1, 1, 1, e^(it)): the identity at t = 0 and CZ at t = pi, so the sweep passes
         // through the zero-CZ and one-CZ classes.
         Matrix m = Matrix::Identity(4, 4);
         m(3, 3) = std::polar(1.0, t);
         return m;
       }},
      {"CNOT then RZZ", [](double t) { return Matrix(interaction(0, 0, -t / 2) * cnot_low_control()); }},
      {"XX + YY (iSWAP at pi/4)", [](double t) { return interaction(t, t, 0); }},
      {"partial SWAP", [](double t) { return interaction(t, t, t); }},
      {"partial SWAP, flipped", [](double t) { return interaction(t, t, -t); }},
      {"near SWAP", [q](double t) { return interaction(q, q, q - t); }},
      {"mirror controlled", [q](double t) { return interaction(q, q, t); }},
      {"iSWAP then RXX", [q](double t) { return interaction(q - t / 2, q, 0); }},
      {"fSim-like (a, a, b)", [](double t) { return interaction(0.5, 0.5, t); }},
      {"(a, b, b)", [](double t) { return interaction(0.6, t, t); }},
      {"(a, b, -b)", [](double t) { return interaction(0.6, t, -t); }},
      {"controlled (a, t, 0)", [](double t) { return interaction(0.4, t, 0); }},
      {"near identity (t, t/2, t/3)", [](double t) { return interaction(t, t / 2, t / 3); }},
      {"local Z times RXX", [Z](double t) {
         // An Eigen product keeps references to its matrix operands. Converting to Matrix here
         // evaluates it while the temporaries are alive; a returned expression would outlive them.
         return Matrix(reference::kron(Matrix::Identity(2, 2), Z) * interaction(-t / 2, 0, 0));
       }},
  };
  // Six base angles, 15 steps and two signs give 180 angles. With 17 families, each bare and
  // dressed, that makes 6120 comparisons. Step 0 puts both signs on the base angle itself.
  std::vector<double> angles;
  const double steps[] = {0, 1e-9, 1e-8, 1e-7, 3e-7, 1e-6, 3e-6, 1e-5, 3e-5, 6.4e-5, 1e-4, 2e-4, 5e-4, 1e-3, 1e-2};
  for (double base : {0.0, M_PI / 4, M_PI / 2, M_PI, 3 * M_PI / 2, 2 * M_PI})
    for (double step : steps)
      for (double sign : {-1.0, 1.0}) angles.push_back(base + sign * step);
  int checked = 0;
  uint64_t seed = 7300;
  for (const auto& [name, family] : families)
    for (double t : angles) {
      const Matrix bare = family(t);
      ++seed;
      // The right factor's seed runs 500 ahead of the left one's, so the two local gates of a pair
      // are drawn from different seeds.
      const Matrix dressed = random_local(seed) * bare * random_local(seed + 500);
      for (const Matrix& U : {bare, dressed}) {
        // No fixed count is expected this close to a class boundary. What must hold is that
        // prediction and synthesis fall on the same side of it.
        const int spent = count_gates(decomposer().decompose(U, {0, 1})).cz;
        EXPECT_EQ(decomposer().num_basis_gates(U), spent)
            << name << " at " << t << (&U == &bare ? "" : " between local gates");
        ++checked;
      }
    }
  RecordProperty("checked", checked);
}

TEST_F(BasisDecomposer, InputsNearASpecialClassKeepTraceFidelity) {
  const double q = M_PI / 4;
  const std::pair<const char*, Matrix> points[] = {
      {"identity", Matrix::Identity(4, 4)},      {"cnot", cnot_low_control()},
      {"iswap", iswap()},                        {"swap", swap()},
      {"partial swap", locally_equivalent(0.3, 0.3, 0.3, 1)},
      {"controlled", locally_equivalent(0.5, 0, 0, 2)},
      {"mirror controlled", locally_equivalent(q, q, 0.2, 3)},
      {"fsim abmb", locally_equivalent(0.6, 0.3, -0.3, 4)},
  };
  double worst = 0;
  uint64_t seed = 600;
  for (double size : {1e-7, 1e-6, 1e-5})
    for (const auto& [name, m] : points) {
      const Matrix U = perturbed(m, size, ++seed);
      const QCircuit circuit = decomposer().decompose(U, {0, 1});
      // Infidelity grows with the square of a small deviation: an input moved by 1e-5 and snapped
      // back to its class costs on the order of 1e-10, under the 1e-9 limit. A plain distance
      // would grow linearly and show the 1e-5 itself.
      const double error = trace_infidelity(circuit_unitary(circuit, 2), U);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-9) << name << " moved by " << size;
    }
  RecordProperty("worst_perturbed_decomposition_infidelity", scientific(worst));
}

TEST_F(BasisDecomposer, MatricesWithTypedDigits) {
  // Entries rounded to eight digits: unitary to about 1e-8 only.
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    // Seed 1 takes a gate of the CNOT class, so rounding is also tried where the exact matrix sits
    // on a special class.
    Matrix U = seed == 1 ? Matrix(locally_equivalent(M_PI / 4, 0, 0, 3)) : random_unitary(4, seed + 300);
    for (Eigen::Index i = 0; i < U.size(); ++i)
      U.data()[i] = cd(std::round(U.data()[i].real() * 1e8) / 1e8, std::round(U.data()[i].imag() * 1e8) / 1e8);
    const QCircuit circuit = decomposer().decompose(U, {0, 1});
    // Rounding moves each real and imaginary part by up to 5e-9, so the 1e-9 limit used for exact
    // unitaries cannot apply. The limit here leaves room for 16 such entries.
    EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 2), U), 1e-7) << seed;
  }
}

TEST_F(BasisDecomposer, IdentityGivesAnEmptyCircuit) {
  // Not even the two local gates may remain: with no CZ and both U4 being identities, the gate
  // list has to be empty.
  EXPECT_TRUE(decomposer().decompose(Matrix::Identity(4, 4), {0, 1}).gate_operations(false).empty());
}

TEST_F(BasisDecomposer, MatricesWithExactZeros) {
  std::vector<std::pair<std::string, Matrix>> cases = {
      {"cnot", cnot_low_control()}, {"swap", swap()}, {"iswap", iswap()}, {"cz", cz()}};
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> phase(-M_PI, M_PI);
  std::array<int, 4> permutation{0, 1, 2, 3};
  // Starting from the sorted order, next_permutation goes through all 4! = 24 arrangements, the
  // first being a diagonal matrix. One entry of modulus 1 in each row and column keeps each matrix
  // unitary, whatever the phases.
  for (int k = 0; k < 24; ++k) {
    Matrix m = Matrix::Zero(4, 4);
    for (int col = 0; col < 4; ++col) m(permutation[col], col) = std::polar(1.0, phase(engine));
    cases.push_back({"permutation " + std::to_string(k), m});
    std::next_permutation(permutation.begin(), permutation.end());
  }
  // No count is expected for these; check_circuit bounds it by three and requires the circuit to
  // rebuild the matrix.
  for (const auto& [name, m] : cases) check_circuit(decomposer().decompose(m, {0, 1}), m, name);
}

TEST_F(BasisDecomposer, FirstListedQubitIsTheLowBit) {
  const Matrix U = random_unitary(4, 321);
  // The qubits are given in descending order and not next to each other, so code that sorted them
  // or assumed 0 and 1 would fail below.
  const QCircuit circuit = decomposer().decompose(U, {5, 2});
  for (const auto& gate : circuit.gate_operations(false)) {
    if (gate.gate_type() == Korvo3::CZ) {
      EXPECT_EQ(gate.target_qubits(), (std::vector<size_t>{5, 2}));
    }
  }
  // Qubit 5 is the highest index, so the circuit has to be expanded on six qubits. The phase is
  // compared too, which needs a circuit with no U4 left out.
  const Matrix V = circuit_unitary(circuit, 6);
  EXPECT_LT(distance_with_phase(V, reference::embed(U, {5, 2}, 6)), 1e-9);
}

TEST_F(BasisDecomposer, SharedInstanceServesManyThreads) {
  std::vector<Matrix> targets;
  for (uint64_t seed = 1; seed <= 16; ++seed) targets.push_back(random_unitary(4, seed + 7000));
  targets.push_back(cnot_low_control());
  targets.push_back(iswap());
  std::vector<Matrix> serial;
  // Single-threaded results come first and serve as the reference for the threads.
  for (const auto& t : targets) serial.push_back(circuit_unitary(decomposer().decompose(t, {0, 1}), 2));

  constexpr int kThreads = 8;
  // Both outer vectors get their full size before a thread starts. Each thread then appends only
  // to its own element, so no lock is needed.
  std::vector<std::vector<Matrix>> parallel(kThreads);
  std::vector<std::vector<int>> counts(kThreads);
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads run; the rest is shared
  // by reference and outlives them through the join.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (const auto& target : targets) {
        parallel[t].push_back(circuit_unitary(decomposer().decompose(target, {0, 1}), 2));
        counts[t].push_back(decomposer().num_basis_gates(target));
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t k = 0; k < targets.size(); ++k) {
      EXPECT_LT(distance_up_to_phase(parallel[t][k], serial[k]), 1e-9) << "thread " << t << " target " << k;
      // The first 16 targets are random and need three CZ; index 16 is the CNOT with one, index 17
      // the iSWAP with two.
      EXPECT_EQ(counts[t][k], k < 16 ? 3 : (k == 16 ? 1 : 2));
    }
}

TEST_F(BasisDecomposer, WeylCoordinatesWithoutTheFullDecomposition) {
  struct Case {
    const char* name;
    Matrix matrix;
    double a, b, c;
  };
  const double q = M_PI / 4;
  const Case cases[] = {
      {"identity", Matrix::Identity(4, 4), 0, 0, 0},
      {"cnot", cnot_low_control(), q, 0, 0},
      {"iswap", iswap(), q, q, 0},
      {"swap", swap(), q, q, q},
      {"generic", locally_equivalent(0.7, 0.4, 0.1, 5), 0.7, 0.4, 0.1},
      {"negative c", locally_equivalent(0.6, 0.3, -0.2, 6), 0.6, 0.3, -0.2},
  };
  for (const auto& c : cases) {
    const auto [a, b, cc] = decomposer().weyl_coordinates(c.matrix);
    EXPECT_NEAR(a, c.a, 1e-9) << c.name;
    EXPECT_NEAR(b, c.b, 1e-9) << c.name;
    // At a = pi/4 the points (a, b, c) and (a, b, -c) describe the same class, so SWAP may come
    // back with either sign of c. Elsewhere, as with a = 0.6 and c = -0.2, the sign tells classes
    // apart and is compared.
    EXPECT_NEAR(std::abs(a - q) < 1e-9 ? std::abs(cc) : cc, c.c, 1e-9) << c.name;
  }
  // Random matrices have no coordinates known beforehand, so the full decomposition supplies them;
  // here the sign of c is compared as well.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const Matrix U = random_unitary(4, seed + 9000);
    const Korvo3::TwoQubitWeylDecomposition w(U, 1e-15);
    const auto [a, b, c] = decomposer().weyl_coordinates(U);
    EXPECT_NEAR(a, w.a, 1e-9);
    EXPECT_NEAR(b, w.b, 1e-9);
    EXPECT_NEAR(c, w.c, 1e-9);
  }
}

// A matrix the 1e-4 check accepts is read at its closest unitary, the
// operator decompose realises for it.
TEST_F(BasisDecomposer, CoordinatesOfNearlyUnitaryMatricesAreThoseOfTheClosestUnitary) {
  // The offsets stay below the 1e-4 check, so these inputs must be accepted rather than refused.
  for (double offset : {1e-8, 1e-6, 2e-5}) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      const Matrix exact = seed == 1 ? cnot_low_control() : random_unitary(4, seed + 9100);
      const Eigen::Matrix4cd input = off_unitary(exact, offset, seed + 9200);
      const auto given = decomposer().weyl_coordinates(input);
      const auto closest = decomposer().weyl_coordinates(polar_factor(input));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(given[k], closest[k], 1e-10) << offset << " seed " << seed << " " << k;
      EXPECT_EQ(decomposer().num_basis_gates(input), decomposer().num_basis_gates(polar_factor(input)));
    }
  }
}

TEST_F(BasisDecomposer, TracesRateTheForms) {
  const Korvo3::TwoQubitWeylDecomposition w(cz(), 1e-15);
  const auto t = decomposer().traces(w);
  // (|t|^2 + 4) / 20 is the average gate fidelity for dimension 4, and k is the number of CZ
  // allowed. With none, the best trace for CZ is 4 cos(pi/4), whose square is 8, giving 12 / 20 =
  // 0.6; from one CZ on, the fit is exact.
  const double expected[] = {0.6, 1, 1, 1};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR((std::norm(t[k]) + 4) / 20, expected[k], 1e-12) << k;
  // Each form returns its one-qubit factors, two per layer: 2(k + 1) for k CZ gates, the same rule
  // check_circuit uses.
  EXPECT_EQ(decomposer().decomp0(w).size(), 2u);
  EXPECT_EQ(decomposer().decomp1(w).size(), 4u);
  EXPECT_EQ(decomposer().decomp2_supercontrolled(w).size(), 6u);
  EXPECT_EQ(decomposer().decomp3_supercontrolled(w).size(), 8u);
}

TEST_F(BasisDecomposer, RefusesBadInput) {
  const Matrix U = random_unitary(4, 1);
  // Too small, too large and not square. The 4x3 matrix has uninitialised entries, so its refusal
  // must rest on the shape alone.
  for (const Matrix& m : {Matrix(Matrix::Identity(2, 2)), Matrix(Matrix::Identity(8, 8)), Matrix(4, 3)})
    reference::expect_error<std::invalid_argument>([&] { decomposer().decompose(m, {0, 1}); },
                                                   "Expected a 4x4 matrix for target.");
  reference::expect_error<std::invalid_argument>([&] { decomposer().decompose(2.0 * U, {0, 1}); },
                                                 "Expected a unitary matrix for target.");
  // No qubit, a single one, and the same one twice: the list must hold exactly two different
  // qubits.
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, std::vector<size_t>{3}, std::vector<size_t>{2, 2}})
    reference::expect_error<std::invalid_argument>([&] { decomposer().decompose(U, qubits); },
                                                   "Expected two distinct qubits for target.");
  // A shift of 0.01 in one entry lies far beyond the 1e-4 check, so both coordinate queries have
  // to throw.
  Eigen::Matrix4cd not_unitary = U;
  not_unitary(0, 0) += 0.01;
  reference::expect_error<std::invalid_argument>([&] { decomposer().num_basis_gates(not_unitary); },
                                                 "weyl_coordinates: expected a unitary matrix.");
  reference::expect_error<std::invalid_argument>([&] { decomposer().weyl_coordinates(not_unitary); },
                                                 "weyl_coordinates: expected a unitary matrix.");
  // The shared instance still works after refusing.
  check_circuit(decomposer().decompose(U, {0, 1}), U, "after errors");
}

}  // namespace
