/*
 * Checks the synthesis of unitary matrices into circuits by building each circuit's operator again
 * and measuring its distance from the input, with the global phase counted or left out. Most tests
 * pass a matrix through a helper that synthesizes it, orders the qubits as the matrix reads them
 * and returns the operator, and on request the circuit, whose gates are then counted against
 * closed formulas. The inputs run from random unitaries to structured ones with repeated or nearly
 * equal eigenvalues. Later tests call the inner decomposition steps directly with bad input and
 * match the error text. The fixture reseeds the library's random generator before each of its
 * tests.
 */
#include <cmath>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::CSD;
using Korvo3::QCircuit;
using Korvo3::QSD;
using Korvo3::QSDecomposition;
using reference::kron;
using reference::pauli;
using reference::random_unitary;

// The last field collects gates on several qubits that are neither CZ nor CNOT. A test that wants
// cz + cnot to be the full entangling cost has to check that it is zero as well.
struct GateCounts {
  int cz = 0, cnot = 0, one_qubit = 0, other = 0;
};

// The gate type is tested before the number of qubits, so each gate falls into exactly one class.
GateCounts count_gates(const QCircuit& circuit) {
  GateCounts c;
  for (const auto& gate : circuit.gate_operations(false)) {
    if (gate.gate_type() == Korvo3::CZ) ++c.cz;
    else if (gate.gate_type() == Korvo3::CNOT) ++c.cnot;
    else if (gate.qubits_num() == 1) ++c.one_qubit;
    else ++c.other;
  }
  return c;
}

std::vector<size_t> first_qubits(size_t n) {
  std::vector<size_t> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = i;
  return q;
}

// The operator of the result on the list as the matrix reads it.
Matrix synthesized(const Matrix& U, const std::vector<size_t>& qubits, Korvo3::DecompositionMode mode,
                   bool lowest_bit_first, QCircuit* keep = nullptr) {
  // circuit_unitary_on takes its list with the lowest bit first. When the first listed qubit is
  // the high bit, the list is reversed before the comparison: {4, 0, 2} is read as {2, 0, 4}. The
  // synthesis itself still gets the caller's list, since handling the flag is part of what is
  // tested.
  QSDecomposition qsd;
  QCircuit circuit = qsd.synthesize_qcircuit(U, qubits, mode, lowest_bit_first);
  std::vector<size_t> order = qubits;
  if (!lowest_bit_first) std::reverse(order.begin(), order.end());
  Matrix V = circuit_unitary_on(circuit, order);
  // The circuit is moved out only after its operator has been computed; moving it earlier would
  // leave nothing reliable to simulate.
  if (keep) *keep = std::move(circuit);
  return V;
}

// Declared ahead because tests above the definitions already use both builders.
Matrix permutation_with_phases(size_t n, uint64_t seed);
Matrix block_diagonal(const Matrix& a, const Matrix& b);

// Reseeding before each test keeps draws from the library's generator independent of which tests
// ran earlier, so a single test run alone sees the same sequence as in the full run.
class ShannonDecomposition : public ::testing::Test {
 protected:
  void SetUp() override { Korvo3::internal::reseed_random_generator(777); }
};

// (22/48) 4^n - (3/2) 2^n + 5/3 two-qubit gates from 3 qubits: 19, 95, 423,
// 1,783, 7,319 and 29,655 for 3 to 8, against the plain recursion's
// (9/16) 4^n - (3/2) 2^n: per split two CNOT fewer in the ladders, and one
// fewer per two-qubit block but the last. The product is the input with its
// global phase.
TEST_F(ShannonDecomposition, HaarRandomUnitariesWithTheStatedCounts) {
  const auto formula = [](size_t n) {
    // All terms are brought over 48 so that the arithmetic stays in integers. For n = 3 this is
    // (22 * 64 - 72 * 8 + 80) / 48 = 912 / 48 = 19, with no remainder.
    return (22 * (int64_t{1} << (2 * n)) - 72 * (int64_t{1} << n) + 80) / 48;
  };
  for (size_t n = 1; n <= 8; ++n) {
    double worst = 0;
    // The matrix has 4^n elements, 65,536 at 8 qubits, so the repeats fall from five seeds to two
    // at 5 and 6 qubits and to one above.
    const uint64_t seeds = n <= 4 ? 5u : n <= 6 ? 2u : 1u;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
      const Matrix U = random_unitary(Eigen::Index(1) << n, 100 * n + seed);
      QCircuit circuit;
      // From 7 qubits the gate-by-gate reference takes minutes: the circuit's own product stands in.
      const Matrix V = n <= 6 ? synthesized(U, first_qubits(n), QSD, true, &circuit)
                              : Matrix((circuit = QSDecomposition().synthesize_qcircuit(U, first_qubits(n), QSD, true))
                                           .matrix());
      // This distance does not forgive a global phase, so a circuit that equals U times a phase
      // fails here.
      const double error = distance_with_phase(V, U);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-9) << n << " qubits, seed " << seed;
      // A second measure that ignores the phase: for unitary U and V the normalized trace has
      // modulus one only when they agree up to a phase. If this holds while the distance above
      // fails, the phase is what went wrong.
      EXPECT_NEAR(std::abs((U.adjoint() * V).trace()) / double(U.rows()), 1.0, 1e-10) << n;
      if (n >= 2) {
        const GateCounts c = count_gates(circuit);
        // An exact count, not an upper bound, so a saving that stops working shows even when the
        // product stays right.
        EXPECT_EQ(c.cz + c.cnot, n == 2 ? 3 : formula(n)) << n;
        EXPECT_EQ(c.other, 0);
      }
    }
    RecordProperty("worst_qsd_" + std::to_string(n), scientific(worst));
  }
  // The literal numbers hold the formula itself in place; without them an edit to the formula and
  // to the synthesis together could go unnoticed.
  const int64_t stated[] = {19, 95, 423, 1783, 7319, 29655};
  for (size_t n = 3; n <= 8; ++n) EXPECT_EQ(formula(n), stated[n - 3]);
}

// The savings leave the product exact whatever the qubit list and the order of
// its bits, and in the degenerate cases where blocks are diagonal, identities
// or bare phases and the carried diagonal has to find a block to go into.
TEST_F(ShannonDecomposition, ProductKeepsTheGlobalPhase) {
  std::vector<std::pair<std::string, Matrix>> cases;
  for (size_t n = 3; n <= 5; ++n) {
    // For n = 3 the matrix is 8 by 8 and its blocks are 4 by 4; the block cases below split on the
    // highest bit.
    const Eigen::Index dim = Eigen::Index(1) << n, half = dim / 2;
    const std::string id = " n=" + std::to_string(n);
    const Matrix u = random_unitary(half, 60 + n);
    cases.push_back({"haar" + id, random_unitary(dim, 50 + n)});
    cases.push_back({"phase times haar" + id, std::polar(1.0, 2.1) * random_unitary(dim, 70 + n)});
    cases.push_back({"bare phase" + id, std::polar(1.0, -0.8) * Matrix(Matrix::Identity(dim, dim))});
    cases.push_back({"phase on the upper half" + id,
                     block_diagonal(std::polar(1.0, 0.4) * Matrix(Matrix::Identity(half, half)),
                                    Matrix::Identity(half, half))});
    cases.push_back({"identity then a block" + id, block_diagonal(Matrix::Identity(half, half), u)});
    cases.push_back({"a block then identity" + id, block_diagonal(u, Matrix::Identity(half, half))});
    cases.push_back({"two equal blocks times a phase" + id, std::polar(1.0, 1.3) * block_diagonal(u, u)});
    cases.push_back({"permutation with phases" + id, permutation_with_phases(n, 80 + n)});
    // The rightmost factor acts first, so the flip of the top qubit comes before the random
    // unitary. In the matrix it swaps the left and right halves of the columns.
    cases.push_back({"flip then haar" + id, random_unitary(dim, 90 + n) * kron(pauli('X'), Matrix(Matrix::Identity(half, half)))});
  }
  for (const auto& [name, U] : cases) {
    const size_t n = static_cast<size_t>(std::log2(U.rows()));
    std::vector<size_t> qubits(n);
    // For n = 3 this gives 9, 7, 5. A synthesis that used positions in the list as qubit numbers,
    // or sorted the list, would give a different operator.
    for (size_t i = 0; i < n; ++i) qubits[i] = 3 * n - 2 * i;  // descending and spread out
    for (bool lowest_bit_first : {true, false}) {
      const double error = distance_with_phase(synthesized(U, qubits, QSD, lowest_bit_first), U);
      EXPECT_LT(error, 1e-9) << name << " lowest_bit_first " << lowest_bit_first;
    }
  }
}

// Compared only up to a global phase, unlike the tests of the other mode above.
TEST_F(ShannonDecomposition, CosineSineModeWithTheStatedCounts) {
  for (size_t n = 3; n <= 5; ++n) {
    const Matrix U = random_unitary(Eigen::Index(1) << n, 500 + n);
    QCircuit circuit;
    const double error = distance_up_to_phase(synthesized(U, first_qubits(n), CSD, true, &circuit), U);
    EXPECT_LT(error, 1e-9) << n;
    RecordProperty("worst_csd_" + std::to_string(n), scientific(error));
    const int half = 1 << (n - 1);
    // For 3 qubits half is 4, so the count is 2 * 8 * 3 = 48; 4 and 5 qubits give 224 and 960.
    EXPECT_EQ(count_gates(circuit).cnot, 2 * (2 * half) * (half - 1)) << n;
    EXPECT_EQ(count_gates(circuit).cz, 0);
    // 2^(n-1) uniformly controlled one-qubit gates of 2^(n-1) U4 each; 2^(n-1) - 1
    // uniformly controlled RY of at most 2^(n-1) rotations each.
    int u4 = 0, ry = 0;
    for (const auto& gate : circuit.gate_operations(false)) {
      u4 += gate.gate_type() == Korvo3::U4;
      ry += gate.gate_type() == Korvo3::RY;
    }
    // The U4 count is exact, 16 for 3 qubits, while the RY count has only an upper limit, 12
    // there. The last check makes sure that RY gates occur at all, since zero would satisfy the
    // limit.
    EXPECT_EQ(u4, half * half) << n;
    EXPECT_LE(ry, (half - 1) * half) << n;
    EXPECT_GT(ry, 0) << n;
  }
}

// The lists are unsorted or have gaps, so the order of the list and the numbers of the qubits
// cannot be confused without an error.
TEST_F(ShannonDecomposition, QubitListsInBothBitOrders) {
  const std::vector<std::vector<size_t>> lists = {{4, 0, 2}, {7, 3, 5, 1}, {2, 6}};
  for (const auto& qubits : lists)
    for (bool lowest_bit_first : {true, false})
      for (auto mode : {QSD, CSD}) {
        // Leaves the two-qubit list {2, 6} to the QSD mode alone.
        if (mode == CSD && qubits.size() < 3) continue;
        // The seed depends only on the length of the list, so both bit orders and both modes are
        // given the same matrix.
        const Matrix U = random_unitary(Eigen::Index(1) << qubits.size(), 900 + qubits.size());
        EXPECT_LT(distance_up_to_phase(synthesized(U, qubits, mode, lowest_bit_first), U), 1e-9)
            << qubits.size() << " qubits, lowest_bit_first " << lowest_bit_first << " mode " << mode;
      }
}

// Each column gets one element of modulus one, in a row taken from a shuffled list without
// repeats, so the result is unitary by construction. The shuffle and the phases draw from the same
// engine, and changing their order changes the matrix for a given seed. The standard leaves the
// algorithms of shuffle and the distribution open, so another standard library may give other
// matrices.
Matrix permutation_with_phases(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<Eigen::Index> order(size_t{1} << n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), engine);
  std::uniform_real_distribution<double> phase(-M_PI, M_PI);
  Matrix m = Matrix::Zero(Eigen::Index(order.size()), Eigen::Index(order.size()));
  for (size_t col = 0; col < order.size(); ++col) m(order[col], Eigen::Index(col)) = std::polar(1.0, phase(engine));
  return m;
}

// The blocks may differ in size, as in the reflection case below with blocks of 1 and half - 1.
// The result is unitary when both blocks are.
Matrix block_diagonal(const Matrix& a, const Matrix& b) {
  Matrix m = Matrix::Zero(a.rows() + b.rows(), a.cols() + b.cols());
  m.topLeftCorner(a.rows(), a.cols()) = a;
  m.bottomRightCorner(b.rows(), b.cols()) = b;
  return m;
}

// g on the qubits 1..n-1 where qubit 0 is 1.
Matrix controlled_by_first_qubit(const Matrix& g) {
  // Qubit 0 is the lowest bit, so the states where it is 1 have odd indices. Element (1, 2) of g
  // goes to (3, 5), and the even rows and columns keep the identity.
  const Eigen::Index half = g.rows();
  Matrix m = Matrix::Identity(2 * half, 2 * half);
  for (Eigen::Index r = 0; r < half; ++r)
    for (Eigen::Index c = 0; c < half; ++c) m(2 * r + 1, 2 * c + 1) = g(r, c);
  return m;
}

// Structured inputs that lead to zero angles, repeated eigenvalues or trivial blocks, which random
// unitaries practically never do. Each goes through both modes.
TEST_F(ShannonDecomposition, DegenerateInputs) {
  std::vector<std::pair<std::string, Matrix>> cases;
  for (size_t n = 3; n <= 4; ++n) {
    const Eigen::Index dim = Eigen::Index(1) << n, half = dim / 2;
    const std::string id = " n=" + std::to_string(n);
    Eigen::VectorXcd phases(dim), signs(dim);
    for (Eigen::Index i = 0; i < dim; ++i) {
      // The square in the phase couples the bits, so the diagonal is not a product of one-qubit
      // phases: for the lowest two bits, 0.37 * (9 - 4 - 1 + 0) = 1.48 remains.
      phases(i) = std::polar(1.0, 0.37 * i * i);
      // For 3 qubits the minus signs fall on the indices 1, 4 and 6, so the eigenvalues are only 1
      // and -1, each repeated.
      signs(i) = (i * 7 + 3) % 5 < 2 ? -1.0 : 1.0;
    }
    cases.push_back({"diagonal" + id, Matrix(phases.asDiagonal())});
    cases.push_back({"diagonal of signs" + id, Matrix(signs.asDiagonal())});
    Matrix product = random_unitary(2, n);
    // Each new factor is put on the left and so takes the next higher bit; qubit 0 keeps the first
    // matrix.
    for (size_t q = 1; q < n; ++q) product = kron(random_unitary(2, 10 * n + q), product);
    cases.push_back({"tensor product" + id, product});
    const Matrix u = random_unitary(half, 20 + n);
    cases.push_back({"controlled by the last qubit" + id, block_diagonal(Matrix::Identity(half, half), u)});
    cases.push_back({"controlled by the first qubit" + id, controlled_by_first_qubit(random_unitary(half, 30 + n))});
    Matrix flip = Matrix::Zero(dim, dim);
    // Both diagonal blocks are zero, the opposite extreme to the block-diagonal cases.
    flip.topRightCorner(half, half) = Matrix::Identity(half, half);
    flip.bottomLeftCorner(half, half) = Matrix::Identity(half, half);
    cases.push_back({"X on the top qubit" + id, flip});
    cases.push_back({"permutation with phases" + id, permutation_with_phases(n, 40 + n)});
    cases.push_back({"two equal blocks" + id, block_diagonal(u, u)});
    // The second block is the first times diag(-1, 1, ..., 1), so the product of one with the
    // adjoint of the other has -1 once and 1 in all other places.
    cases.push_back({"blocks differing by a reflection" + id,
                     block_diagonal(u, u * block_diagonal(-Matrix::Identity(1, 1), Matrix::Identity(half - 1, half - 1)))});
    Matrix clustered = Matrix::Identity(half, half);
    // For half = 4 the angles are 0.4, 0.4 + 1e-9, 0.4 + 1e-6 and 0.4 + 1e-6 + 1e-9: pairs 1e-9
    // apart, with 1e-6 between the pairs. The eigenvalues are distinct but nearly equal, which
    // makes their eigenvectors badly determined.
    for (Eigen::Index i = 0; i < half; ++i) clustered(i, i) = std::polar(1.0, 0.4 + (i % 2) * 1e-9 + (i / 2) * 1e-6);
    cases.push_back({"clustered eigenvalues" + id, block_diagonal(u, clustered * u)});
    cases.push_back({"near the identity" + id, perturbed(Matrix::Identity(dim, dim), 1e-8, 60 + n)});
    // A split with S(i,i) = C(i,i): every angle pi/4.
    cases.push_back({"angles of pi/4" + id, kron(reference::rotation(pauli('Y'), M_PI / 2),
                                                 Matrix(Matrix::Identity(half, half)))});
  }
  Matrix toffoli = Matrix::Identity(8, 8);
  // The diagonal elements have to be cleared before the swap is set, or the matrix would not be
  // unitary. States 3 and 7 differ in bit 2 alone, so qubits 0 and 1 are the controls and qubit 2
  // the target.
  toffoli(3, 3) = toffoli(7, 7) = 0;
  toffoli(3, 7) = toffoli(7, 3) = 1;
  cases.push_back({"toffoli", toffoli});
  Matrix ccz = Matrix::Identity(8, 8);
  ccz(7, 7) = -1;
  cases.push_back({"ccz", ccz});

  double worst_distance = 0, worst_infidelity = 0;
  for (const auto& [name, U] : cases) {
    // Checks the test's own input, so that a mistake in a builder is not blamed on the synthesis.
    // It is fatal and ends the test.
    ASSERT_TRUE(reference::is_unitary(U, 1e-9)) << name;
    const size_t n = static_cast<size_t>(std::log2(U.rows()));
    for (auto mode : {QSD, CSD}) {
      const Matrix V = synthesized(U, first_qubits(n), mode, true);
      // Eigenvectors within a cluster come out within 1e-7 of the identity and are skipped.
      const bool near = name.rfind("near", 0) == 0 || name.rfind("clustered", 0) == 0;
      // The check is chosen by the start of the case's name, so renaming a case can change the
      // measure it is held to. Trace infidelity grows with the square of a small deviation: an
      // error near 1e-7 gives about 1e-14, while the distance would show it in full and miss the
      // 1e-9 limit.
      if (near) {
        worst_infidelity = std::max(worst_infidelity, trace_infidelity(V, U));
        EXPECT_LT(trace_infidelity(V, U), 1e-9) << name << " mode " << mode;
      } else {
        worst_distance = std::max(worst_distance, distance_up_to_phase(V, U));
        EXPECT_LT(distance_up_to_phase(V, U), 1e-9) << name << " mode " << mode;
      }
    }
  }
  RecordProperty("worst_degenerate_distance", scientific(worst_distance));
  RecordProperty("worst_degenerate_infidelity", scientific(worst_infidelity));
}

TEST_F(ShannonDecomposition, NearlyUnitaryInputsWithinTheAcceptedTolerance) {
  std::mt19937_64 engine(4);
  std::normal_distribution<double> normal;
  for (double noise : {1e-12, 1e-9, 1e-7})
    for (size_t n = 3; n <= 5; ++n) {
      Matrix U = random_unitary(Eigen::Index(1) << n, 700 + n);
      // Independent noise on the real and imaginary part of each element takes the matrix slightly
      // off unitary. The engine runs on through the loops, so adding a size or a noise level
      // changes the noise of the later cases.
      for (Eigen::Index i = 0; i < U.size(); ++i) U.data()[i] += noise * cd(normal(engine), normal(engine));
      if (!U.isUnitary(1e-6)) continue;  // refused at the door, as it should be
      // The limit grows with the noise and the dimension: 10 * 1e-12 * 8 = 8e-11 for the smallest
      // case and 10 * 1e-7 * 32 = 3.2e-5 for the largest. The result is compared with the noisy
      // matrix, not with the unitary it came from.
      for (auto mode : {QSD, CSD})
        EXPECT_LT(distance_up_to_phase(synthesized(U, first_qubits(n), mode, true), U), 10 * noise * U.rows())
            << noise << " " << n << " qubits, mode " << mode;
    }
}

// Demands an empty circuit, not merely one whose product is the identity, so gates with zero
// angles or pairs that cancel would fail.
TEST_F(ShannonDecomposition, IdentitiesGiveNoGates) {
  for (size_t n = 1; n <= 5; ++n)
    for (auto mode : {QSD, CSD}) {
      QSDecomposition qsd;
      const Eigen::Index dim = Eigen::Index(1) << n;
      EXPECT_TRUE(qsd.synthesize_qcircuit(Matrix::Identity(dim, dim), first_qubits(n), mode, true)
                      .gate_operations(false)
                      .empty());
    }
}

// A block-diagonal input is demultiplexed once: no middle factor (no
// Hadamard, no RY on the split qubit), two blocks and one ladder of four CNOT.
TEST_F(ShannonDecomposition, BlockDiagonalInputsHaveNoMiddleRotation) {
  const Matrix U = block_diagonal(random_unitary(4, 1), random_unitary(4, 2));
  QSDecomposition qsd;
  const QCircuit circuit = qsd.synthesize_qcircuit(U, {0, 1, 2}, QSD, true);
  for (const auto& gate : circuit.gate_operations(false)) {
    EXPECT_NE(gate.gate_type(), Korvo3::RY);
    EXPECT_NE(gate.gate_type(), Korvo3::H);
  }
  const GateCounts c = count_gates(circuit);
  // The first block costs 2, the last one 3 and the ladder 4, together 9 against the 19 of a
  // general three-qubit unitary.
  EXPECT_EQ(c.cz + c.cnot, 2 + 3 + 4);
  EXPECT_LT(distance_with_phase(circuit_unitary_on(circuit, {0, 1, 2}), U), 1e-9);
}

TEST_F(ShannonDecomposition, OneQubitMatricesAndTheBitOrderOfTwoQubits) {
  QSDecomposition qsd;
  const auto gates = qsd.synthesize_qcircuit(pauli('X'), {3}, QSD, true).gate_operations(false);
  // Fatal on purpose, because the next lines read the first gate.
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), Korvo3::U4);
  const std::vector<double> expected{M_PI / 2, -M_PI, M_PI, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(gates[0].m_parameters[i], expected[i]);
  // lowest_bit_first false: the first listed qubit is the high bit.
  const Matrix U = random_unitary(4, 8);
  // Qubit 2 is the high bit here, so the operator is read back on {5, 2}, lowest bit first.
  const QCircuit reversed = qsd.synthesize_qcircuit(U, {2, 5}, QSD, false);
  EXPECT_LT(distance_up_to_phase(circuit_unitary_on(reversed, {5, 2}), U), 1e-9);
  // A single number of modulus one on no qubits is accepted and gives an empty circuit.
  EXPECT_TRUE(qsd.synthesize_qcircuit(Matrix::Constant(1, 1, cd(0, 1)), {}, QSD, true).gate_operations(false).empty());
}

TEST_F(ShannonDecomposition, InputChecks) {
  using reference::expect_error;
  const Matrix U = random_unitary(4, 1);
  QSDecomposition qsd;
  // Returns a closure to be run later inside expect_error. It copies the matrix and the list, but
  // refers to the one shared object, whose mode is checked at the end. The mode is an int so that
  // values outside the two supported ones can be passed.
  auto call = [&](const Matrix& m, std::vector<size_t> qubits, int mode) {
    return [&qsd, m, qubits, mode] {
      qsd.synthesize_qcircuit(m, qubits, static_cast<Korvo3::DecompositionMode>(mode), true);
    };
  };
  expect_error<std::runtime_error>(call(U, {0, 1}, 1), "supports qsd or csd");
  // This call is wrong in three ways: the mode, the repeated qubits and the size. The expected
  // text fixes that the mode is reported first, so reordering the checks would break it.
  expect_error<std::runtime_error>(call(U, {0, 0, 0}, 4), "supports qsd or csd");
  expect_error<std::runtime_error>(call(U, {0, 0}, 2), "input repeated qubits, need check");
  expect_error<std::runtime_error>(call(U, {0, 1, 2}, 2), "matrix dim not matching qubits size");
  // Six rows neither match two qubits nor are a power of two, and the text expected is the one
  // about the power of two.
  expect_error<std::runtime_error>(call(Matrix::Identity(6, 6), {0, 1}, 2), "matrix dim need 2**qnum");
  expect_error<std::runtime_error>(call(Matrix(0, 0), {}, 2), "matrix dim not matching qubits size");
  expect_error<std::runtime_error>(call(Matrix(4, 8), {0, 1}, 2), "is not a unitary matrix");
  // The columns are still orthogonal but have length 1.01, so a check of orthogonality alone would
  // let this matrix through.
  expect_error<std::runtime_error>(call(Matrix(1.01 * U), {0, 1}, 3), "is not a unitary matrix");
  expect_error<std::runtime_error>(call(Matrix::Constant(1, 1, 0.5), {}, 2), "is not a unitary matrix");
  EXPECT_EQ(qsd.m_mode, QSD);  // refused inputs leave the object as it was
  const Matrix I = Matrix::Identity(2, 2);
  // The inner step takes exactly two blocks; one too few and one too many are both refused.
  expect_error<std::runtime_error>([&] { qsd._qs_demultiplex({I}, {0, 1}); }, "um_vec size != 2 ");
  expect_error<std::runtime_error>([&] { qsd._qs_demultiplex({I, I, I}, {0, 1}); }, "um_vec size != 2 ");
  Matrix L0, L1, R0, R1;
  std::vector<double> theta;
  expect_error<std::runtime_error>(
      [&] { qsd._cosine_sine_decomposition(Matrix::Constant(4, 4, 1.0), L0, L1, theta, R0, R1); }, "csd fail!");
}

// Inputs no caller passes today, each making one decomposition fail: the
// error names it and the size it was given, and nothing it left uncomputed is
// read.
TEST_F(ShannonDecomposition, FailedDecompositionsAreNamedWithTheirSize) {
  // The value 1.5e308 is still finite, below the largest double of about 1.8e308, but its square
  // is infinite.
  const double nan = std::nan(""), huge = 1.5e308;
  Matrix nan_corner = Matrix::Identity(4, 4);
  nan_corner(0, 0) = nan;
  // The lower-left block's Gram matrix squares its huge elements past the largest double.
  Matrix overflowing = Matrix::Zero(4, 4);
  overflowing.topLeftCorner(2, 2).setOnes();
  // Only the first row of the lower-left block is huge. Every element of that block's Gram matrix
  // then contains huge squared and is infinite, while the upper-left block of ones gives a finite
  // Gram matrix of twos.
  overflowing.row(2).head(2).setConstant(huge);
  Matrix nan_block = Matrix::Identity(2, 2);
  nan_block(1, 0) = nan;
  const Matrix I = Matrix::Identity(2, 2);
  QSDecomposition qsd;
  Matrix L0, L1, R0, R1;
  std::vector<double> theta;
  const std::string csd = "QSDecomposition::_cosine_sine_decomposition: ";
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // The right factor comes from the difference of the left blocks' Gram
  // matrices, where a NaN or the overflow shows first.
  const std::string refused = "the eigen decomposition of the 2x2 difference of the left blocks' Gram matrices was "
                              "refused: an element is NaN or infinite, or too large in magnitude";
  // The closures hold references to the matrices, the output arguments and the object, so they
  // have to run before this scope ends. The outputs are shared between the cases and not examined.
  const std::vector<Case> cases = {
      {[&] { qsd._cosine_sine_decomposition(nan_corner, L0, L1, theta, R0, R1); }, csd + refused},
      {[&] { qsd._cosine_sine_decomposition(overflowing, L0, L1, theta, R0, R1); }, csd + refused},
      {[&] { qsd._qs_demultiplex({nan_block, I}, {0, 1}); },
       "QSDecomposition::_qs_demultiplex: the Schur decomposition of the 2x2 block product did not converge"},
  };
  for (const Case& c : cases) reference::expect_error<std::runtime_error>(c.call, c.text);
}

// The error text, and the error line written before it, of a failing call.
template <class Call>
std::pair<std::string, std::string> failure(Call&& call) {
  // The capture has to begin before the call, and reading it also ends it, so the text is fetched
  // first. Only one capture of the stream can be active at a time, so calls of this helper cannot
  // be nested.
  testing::internal::CaptureStderr();
  const std::string text = reference::error_text(call);
  return {text, testing::internal::GetCapturedStderr()};
}

TEST_F(ShannonDecomposition, ErrorLinesOfTheRecursion) {
  QSDecomposition qsd;
  const Matrix I = Matrix::Identity(2, 2);
  // Set directly on the object, because synthesize_qcircuit refuses an unsupported mode before the
  // recursion could meet it.
  qsd.m_mode = static_cast<Korvo3::DecompositionMode>(4);
  auto [mode_text, mode_line] = failure([&] { qsd._demultiplex({I, I}, {0, 1}); });
  EXPECT_EQ(mode_text, "QSDecomposition DecompositionMode error.");
  // The line is searched for a fragment, so what precedes it is free, but the number before the
  // method name is part of the match and has to stay in step with what the library writes.
  EXPECT_NE(mode_line.find(" 459 _demultiplex QSDecomposition DecompositionMode error.\n"), std::string::npos)
      << mode_line;
  // Puts a supported mode back, since the same object is used for the calls below.
  qsd.m_mode = QSD;
  // Blocks that are not unitary cannot be demultiplexed into unitary factors.
  auto [demux_text, demux_line] = failure([&] { qsd._qs_demultiplex({Matrix(2 * I), I}, {0, 1}); });
  EXPECT_EQ(demux_text, "Demultiplexing of unitary not correct!");
  EXPECT_NE(demux_line.find(" 560 _qs_demultiplex Demultiplexing of unitary not correct!\n"), std::string::npos);
  Matrix L0, L1, R0, R1;
  std::vector<double> theta;
  auto [csd_text, csd_line] =
      failure([&] { qsd._cosine_sine_decomposition(Matrix::Constant(4, 4, 1.0), L0, L1, theta, R0, R1); });
  EXPECT_EQ(csd_text, "csd fail!");
  EXPECT_NE(csd_line.find(" 433 _cosine_sine_decomposition csd fail!\n"), std::string::npos);
}

TEST(MatrixApproximation, IsApprox) {
  const Matrix a = random_unitary(3, 1);
  Matrix b = a;
  b(1, 2) += 0.01;
  EXPECT_TRUE(Utils::is_approx(a, a, 0.0));
  EXPECT_TRUE(Utils::is_approx(a, b, 0.0100001));
  EXPECT_FALSE(Utils::is_approx(a, b, 0.0099));
  // Different shapes give false instead of an error, even under a wide tolerance, while two empty
  // matrices count as equal.
  EXPECT_FALSE(Utils::is_approx(a, Matrix(a.topRows(2)), 1.0));
  EXPECT_TRUE(Utils::is_approx(Matrix(0, 0), Matrix(0, 0), 0.0));
  Matrix nan = a;
  nan(0, 0) = cd(std::nan(""), 0);
  // Even compared with itself a NaN does not hold, so no shortcut for identical arguments may be
  // added.
  EXPECT_FALSE(Utils::is_approx(nan, nan, 1.0));
  Matrix inf = a;
  // The infinity is in the imaginary part, so looking at real parts alone would miss it. The
  // tolerance of 1e300 is huge but finite, and an infinite difference still exceeds it.
  inf(0, 0) = cd(0, INFINITY);
  EXPECT_FALSE(Utils::is_approx(a, inf, 1e300));
}

}  // namespace
