/*
 * Decomposes isometries, matrices of 2^n rows and 2^m orthonormal columns, into circuits and
 * compares the first 2^m columns of the circuit's operator with the input, up to one common phase.
 * The inputs are seeded random unitaries cut to their left columns, and isometry_error makes the
 * comparison for the CCD and KNILL schemes. Further tests call the column step, the two-by-two
 * unitary and the extension to a full unitary directly, and pin the exception type and text for
 * bad input.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::CCD;
using Korvo3::KNILL;
using Korvo3::QCircuit;

// Orthonormal columns from the QR decomposition of a Gaussian matrix.
Matrix random_isometry(size_t n, size_t m, uint64_t seed) {
  // The left columns of a unitary are orthonormal by themselves; m must not exceed n. With n = 3
  // and m = 1 the result is 8 by 2.
  return reference::random_unitary(Eigen::Index(1) << n, seed).leftCols(Eigen::Index(1) << m);
}

// The circuit's first 2^m columns (inputs on the low qubits, the others 0)
// against V, with one phase for all columns.
double isometry_error(const QCircuit& circuit, const std::vector<size_t>& q, const Matrix& V) {
  const Matrix U = circuit_unitary_on(circuit, q);
  return distance_up_to_phase(U.leftCols(V.cols()), V);
}

class Isometry : public ::testing::Test {
 protected:
  // Runs before each test, so a test starts from the same generator state whether it runs alone or
  // after others.
  void SetUp() override { Korvo3::internal::reseed_random_generator(31); }
};

TEST_F(Isometry, RandomComplexIsometriesBothSchemes) {
  for (size_t n = 1; n <= 4; ++n) {
    double worst = 0;
    // m = 0 gives a single state column and m = n a full unitary, so both ends of the range are
    // covered.
    for (size_t m = 0; m <= n; ++m) {
      const Matrix V = random_isometry(n, m, 10 * n + m);
      std::vector<size_t> q(n);
      for (size_t j = 0; j < n; ++j) q[j] = j;
      for (auto scheme : {CCD, KNILL}) {
        const double error = isometry_error(Korvo3::isometry_decomposition(V, q, scheme), q, V);
        worst = std::max(worst, error);
        EXPECT_LT(error, 1e-9) << n << " qubits, " << m << " column bits, scheme " << scheme;
      }
    }
    RecordProperty("worst_isometry_" + std::to_string(n), scientific(worst));
  }
}

TEST_F(Isometry, OtherQubitLists) {
  // The lists are out of order and have gaps, so a decomposition that put bit j on qubit j instead
  // of q[j] would fail here.
  for (const std::vector<size_t>& q : {std::vector<size_t>{3, 1, 2}, std::vector<size_t>{5, 0}, std::vector<size_t>{2, 7, 4, 1}})
    for (size_t m = 0; m <= q.size(); ++m) {
      const Matrix V = random_isometry(q.size(), m, 70 + m + q.size());
      for (auto scheme : {CCD, KNILL})
        EXPECT_LT(isometry_error(Korvo3::isometry_decomposition(V, q, scheme), q, V), 1e-9)
            << q.size() << " qubits, " << m << " column bits, scheme " << scheme;
    }
}

// Columns orthonormal only within the check's 1e-6: both schemes realise the
// closest isometry.
TEST_F(Isometry, NearlyOrthonormalColumnsAreRealisedAtTheClosestIsometry) {
  struct Case {
    size_t n, m;
    double offset;
  };
  // The offsets stay below the 1e-6 limit but at least ten times above the 1e-9 tolerance used
  // below.
  const Case cases[] = {{1, 0, 1e-8}, {1, 1, 3e-7}, {2, 0, 3e-7}, {2, 1, 1e-8}, {2, 2, 2e-7},
                        {3, 1, 1e-7}, {3, 3, 1e-8}, {4, 2, 1e-7}, {4, 4, 5e-8}};
  uint64_t seed = 300;
  for (const Case& c : cases) {
    ++seed;
    const Matrix V = off_unitary(random_isometry(c.n, c.m, seed), c.offset, seed + 1000);
    const Matrix closest = polar_factor(V);
    std::vector<size_t> q(c.n);
    // Reversed order: three qubits give {2, 1, 0}.
    for (size_t j = 0; j < c.n; ++j) q[j] = c.n - 1 - j;
    for (auto scheme : {CCD, KNILL}) {
      SCOPED_TRACE(testing::Message() << c.n << " qubits, " << c.m << " column bits, offset " << c.offset
                                      << ", scheme " << scheme);
      const QCircuit circuit = Korvo3::isometry_decomposition(V, q, scheme);
      EXPECT_LT(isometry_error(circuit, q, closest), 1e-9);
      // Triangle inequality: the circuit may miss V by the distance from V to its closest
      // isometry, plus its own rounding error.
      EXPECT_LT(isometry_error(circuit, q, V), (closest - V).norm() + 1e-9);
    }
  }
}

TEST_F(Isometry, StatePreparation) {
  const Matrix state = reference::random_state(3, 5);
  const std::vector<size_t> q{0, 1, 2};
  const QCircuit circuit = Korvo3::isometry_decomposition(state, q, CCD);
  EXPECT_LT(isometry_error(circuit, q, state), 1e-9);
}

TEST_F(Isometry, StructureOfTheColumnSteps) {
  Korvo3::IsometryDecomposition iso;
  // Two qubits, four columns: one multi-controlled step, for column 1 at s = 1, controlled by q[0].
  Matrix W = random_isometry(2, 2, 3);
  const std::vector<size_t> r{1, 0};
  size_t multi_controlled = 0;
  for (uint64_t k = 0; k < 4; ++k) {
    // W is carried from one call to the next, so k has to run upward from 0 on the same matrix.
    const QCircuit column = iso._decompose_column(r, 2, k, W);
    // Column 1 has three nodes and adds 3 - 2 = 1; the other columns have two and add 0, which
    // gives the total of 1 checked below.
    const size_t steps = column.m_nodes.size();
    // One uniformly controlled step per bit, one more where a multi-controlled step is taken.
    multi_controlled += steps - 2;
    if (k == 1) {
      EXPECT_EQ(steps, 3u);
    }
  }
  EXPECT_EQ(multi_controlled, 1u);
  // In a unitary, a diagonal entry of modulus 1 leaves nothing for the rest of its column, so W
  // must have become diagonal. Its phases are left open.
  for (Eigen::Index j = 0; j < 4; ++j) EXPECT_NEAR(std::abs(W(j, j)), 1.0, 1e-12);

  // A pair this close to zero has no usable direction, so exactly the identity is expected, not a
  // normalised result.
  const Matrix pair_small = Eigen::Vector2cd(1e-7, 0);
  EXPECT_EQ(iso._unitary(pair_small, 0), Eigen::Matrix2cd::Identity());
  // With x = 0.5 e^(0.3i) the expected matrix is diag(e^(-0.3i), e^(0.3i)): it turns (x, 0) into
  // (0.5, 0) and has determinant 1.
  const cd x = std::polar(0.5, 0.3);
  const Eigen::Matrix2cd u = iso._unitary(Eigen::Vector2cd(x, 0), 0);
  EXPECT_LT((u - Eigen::Matrix2cd(Eigen::Vector2cd(std::conj(x), x).asDiagonal()) / 0.5).norm(), 1e-15);
  // Index 1 moves the whole weight to the second entry: the squares sum to 0.39, so the result is
  // (0, 0.6245).
  const Eigen::Vector2cd pair(cd(0.3, 0.1), cd(-0.2, 0.5));
  EXPECT_LT((iso._unitary(pair, 1) * pair - Eigen::Vector2cd(0, pair.norm())).norm(), 1e-15);
}

TEST_F(Isometry, ExtensionIsUnitaryForComplexInput) {
  Korvo3::IsometryDecomposition iso;
  for (size_t m = 0; m < 3; ++m) {
    const Matrix V = random_isometry(3, m, 90 + m);
    const Matrix U = iso._extend_to_unitary(V, 8, Eigen::Index(1) << m);
    EXPECT_TRUE(reference::is_unitary(U, 1e-12));
    // Exact equality: the extension may only append columns and must leave the given ones
    // untouched to the last bit.
    EXPECT_EQ(U.leftCols(V.cols()), V);
  }
}

TEST_F(Isometry, Errors) {
  using reference::expect_error;
  const Matrix V = random_isometry(2, 1, 1);
  // Capturing has to start before the call that throws and end after it, or the logged line is
  // lost.
  testing::internal::CaptureStderr();
  expect_error<std::runtime_error>(
      [&] { Korvo3::isometry_decomposition(V, {0, 1}, static_cast<Korvo3::IsoScheme>(2)); }, "\"type error!\"");
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find(" 242 decompose type error!"), std::string::npos) << line;
  // V has four rows and so needs two qubits. For the same mismatch the two schemes differ in
  // exception type and in text.
  expect_error<std::runtime_error>([&] { Korvo3::isometry_decomposition(V, {0, 1, 2}, KNILL); },
                                   "matrix dim not matching qubits size");
  expect_error<std::invalid_argument>([&] { Korvo3::isometry_decomposition(V, {0, 1, 2}, CCD); },
                                      "isometry_decomposition: expected 2 qubits, got 3");
  expect_error<std::invalid_argument>([&] { Korvo3::isometry_decomposition(V, {1, 1}, CCD); },
                                      "isometry_decomposition: a qubit is listed twice");
  expect_error<std::invalid_argument>([&] { Korvo3::isometry_decomposition(Matrix::Identity(3, 2), {0, 1}, CCD); },
                                      "isometry_decomposition: the row and column counts must be powers of two");
  // Both counts are powers of two, so the input gets past that rule and fails on its shape alone.
  expect_error<std::invalid_argument>([&] { Korvo3::isometry_decomposition(Matrix::Identity(2, 4), {0}, CCD); },
                                      "isometry_decomposition: more columns than rows");
  // The columns of 2 * V are still orthogonal but have length 2, so only the normalisation is
  // violated.
  expect_error<std::invalid_argument>([&] { Korvo3::isometry_decomposition(Matrix(2 * V), {0, 1}, KNILL); },
                                      "isometry_decomposition: the columns are not orthonormal");
}

}  // namespace
