#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include <unsupported/Eigen/KroneckerProduct>

#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Decomposition/internal/TwoQubitOperator.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::QCircuit;
using reference::random_unitary;

int cz_count(const QCircuit& circuit) {
  int count = 0;
  for (const auto& gate : circuit.gate_operations(false)) count += gate.gate_type() == Korvo3::CZ;
  return count;
}

class UpToDiagonal : public ::testing::Test {
 protected:
  void SetUp() override { Korvo3::internal::reseed_random_generator(99); }
};

// target = diag(d) * circuit with at most two CZ: three for any general
// unitary with the whole product, two when a diagonal may stay over.
TEST_F(UpToDiagonal, TwoCzAndADiagonalRebuildTheTarget) {
  std::vector<std::pair<std::string, Matrix>> cases = {
      {"identity", Matrix::Identity(4, 4)}, {"phase", std::polar(1.0, 0.9) * Matrix::Identity(4, 4)},
      {"cnot", cnot_low_control()},         {"cz", cz()},
      {"swap", swap()},                     {"iswap", iswap()},
      {"dressed Ud(0.7, 0.4, 0.2)", locally_equivalent(0.7, 0.4, 0.2, 5)},
      {"dressed swap", random_local(6) * swap() * random_local(7)}};
  for (uint64_t seed = 1; seed <= 40; ++seed) cases.push_back({"haar " + std::to_string(seed), random_unitary(4, 7000 + seed)});
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  double worst = 0;
  for (const auto& [name, U] : cases) {
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
      Eigen::Vector4cd d;
      const QCircuit circuit = decomposer.decompose_up_to_diagonal(U, qubits, d);
      EXPECT_LE(cz_count(circuit), 2) << name;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(d(i)), 1.0, 1e-14) << name;
      // Bit j of U belongs to qubits[j].
      const Matrix V = d.asDiagonal() * circuit_unitary_on(circuit, qubits);
      const double error = distance_with_phase(V, U);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-10) << name << " on " << qubits[0] << ", " << qubits[1];
    }
  }
  RecordProperty("worst_up_to_diagonal_error", scientific(worst));
}

// The number in a circuit's name: the names a call made are the difference
// of two probes around it.
long name_number(const QCircuit& circuit) { return std::stol(circuit.m_name.substr(circuit.m_name.rfind('_') + 1)); }

// The pieces are the circuit's gates, not built: the same gates, qubits and
// parameters, the same diagonal to the bit, and the circuit names as many
// circuits around them as the circuit did (one more where two CZ fall short
// and the exact gates are taken).
TEST_F(UpToDiagonal, PiecesAreTheCircuitsGatesAndNamesAsMany) {
  std::vector<std::pair<std::string, Matrix>> cases = {
      {"identity", Matrix::Identity(4, 4)}, {"cnot", cnot_low_control()}, {"cz", cz()},
      {"swap", swap()}, {"iswap", iswap()}, {"dressed swap", random_local(6) * swap() * random_local(7)},
      {"dressed Ud(pi/4, pi/4, 1e-9)", locally_equivalent(M_PI / 4, M_PI / 4, 1e-9, 8)}};
  for (uint64_t seed = 1; seed <= 20; ++seed) cases.push_back({"haar " + std::to_string(seed), random_unitary(4, 7100 + seed)});
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  int exact_cases = 0;
  for (const auto& [name, U] : cases) {
    const std::vector<size_t> qubits{3, 1};
    Eigen::Vector4cd from_circuit, from_pieces;
    const long before = name_number(QCircuit());
    const QCircuit circuit = decomposer.decompose_up_to_diagonal(U, qubits, from_circuit);
    const long named = name_number(QCircuit()) - before - 1;
    bool exact = false;
    const auto pieces = decomposer.up_to_diagonal_pieces(U, qubits, from_pieces, exact);
    exact_cases += exact;
    EXPECT_EQ(named, exact ? 2 : 1) << name;
    const QCircuit rebuilt = Korvo3::TwoQubitBasisDecomposer::circuit_of(pieces);
    ASSERT_EQ(rebuilt.m_nodes.size(), circuit.m_nodes.size()) << name;
    for (size_t k = 0; k < circuit.m_nodes.size(); ++k) {
      const auto& want = std::get<Korvo3::QGate>(circuit.m_nodes[k]);
      const auto& got = std::get<Korvo3::QGate>(rebuilt.m_nodes[k]);
      EXPECT_EQ(got.gate_type(), want.gate_type()) << name << " gate " << k;
      EXPECT_EQ(got.target_qubits(), want.target_qubits()) << name << " gate " << k;
      EXPECT_EQ(got.parameters(), want.parameters()) << name << " gate " << k;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(from_pieces(i), from_circuit(i)) << name << " entry " << i;
  }
  // The near-special case takes the exact gates: both branches are held.
  EXPECT_GE(exact_cases, 1);
  RecordProperty("exact_cases", exact_cases);
}

TEST_F(UpToDiagonal, RefusesWhatDecomposeRefuses) {
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  Eigen::Vector4cd d;
  using reference::expect_error;
  expect_error<std::invalid_argument>([&] { decomposer.decompose_up_to_diagonal(Matrix::Identity(2, 2), {0, 1}, d); },
                                      "Expected a 4x4 matrix for target.");
  expect_error<std::invalid_argument>(
      [&] { decomposer.decompose_up_to_diagonal(Matrix(2.0 * Matrix::Identity(4, 4)), {0, 1}, d); },
      "Expected a unitary matrix for target.");
  expect_error<std::invalid_argument>([&] { decomposer.decompose_up_to_diagonal(Matrix::Identity(4, 4), {3, 3}, d); },
                                      "Expected two distinct qubits for target.");
}

TEST(TwoQubitOperator, MatchesTheReferenceAndRefusesOtherGates) {
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  const Matrix U = random_unitary(4, 31);
  const QCircuit circuit = decomposer.decompose(U, {4, 2});
  const Matrix reference_operator = circuit_unitary_on(circuit, {4, 2});
  EXPECT_LT((Korvo3::synthesis::two_qubit_operator(circuit, 4, 2) - reference_operator).norm(), 1e-13);
  QCircuit other;
  other << Korvo3::QGateImplementation::getInstance().implement(Korvo3::CNOT, {4, 2}, {}, {});
  EXPECT_THROW(Korvo3::synthesis::two_qubit_operator(other, 4, 2), std::invalid_argument);
  QCircuit elsewhere;
  elsewhere << Korvo3::QGateImplementation::getInstance().implement(Korvo3::H, {5}, {}, {});
  EXPECT_THROW(Korvo3::synthesis::two_qubit_operator(elsewhere, 4, 2), std::invalid_argument);
}

// Each layer enters as the full product of its 4x4 Kronecker (or CZ) matrix
// would round it, signs of zero parts included: gates with exact zeros and
// ones (quarter and half turns, identities), from the identity on, on
// either qubit order, against that product taken here.
TEST(TwoQubitOperator, LayersRoundAsTheirFullProductsToTheBit) {
  const double pi = std::acos(-1.0);
  const std::vector<std::array<double, 4>> exact = {
      {0, 0, 0, 0}, {pi, 0, pi, 0}, {pi / 2, 0, pi, 0}, {0, pi / 2, 0, 0}, {pi, -pi / 2, pi / 2, pi},
      {0, 0, pi, 0}, {pi / 2, pi, 0, pi / 2}, {pi, pi, pi, pi}};
  std::mt19937_64 engine(125);
  std::uniform_real_distribution<double> angle(-pi, pi);
  const auto bits_equal = [](const Eigen::Matrix4cd& a, const Eigen::Matrix4cd& b) {
    return std::memcmp(a.data(), b.data(), sizeof(std::complex<double>) * 16) == 0;
  };
  int zero_parts = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t low = round % 2 ? 4 : 2, high = round % 2 ? 2 : 4;
    QCircuit circuit;
    Eigen::Matrix4cd expected = Eigen::Matrix4cd::Identity();
    for (int layer = 0; layer < 7; ++layer) {
      const int kind = static_cast<int>(engine() % 4);
      if (kind == 0) {
        circuit << Korvo3::make_cz_gate(low, high);
        Eigen::Matrix4cd step = Eigen::Matrix4cd::Identity();
        step(3, 3) = -1;
        expected = step * expected;
        continue;
      }
      std::array<double, 4> angles = exact[engine() % exact.size()];
      if (kind == 3) angles = {angle(engine), angle(engine), angle(engine), angle(engine)};
      const bool on_low = engine() % 2 == 0;
      const Korvo3::QGate gate = Korvo3::make_u4_gate(on_low ? low : high, angles);
      circuit << gate;
      const Eigen::Matrix2cd m(gate.matrix(true));
      const Eigen::Matrix2cd I = Eigen::Matrix2cd::Identity();
      const Eigen::Matrix4cd step = on_low ? Eigen::Matrix4cd(Eigen::kroneckerProduct(I, m))
                                           : Eigen::Matrix4cd(Eigen::kroneckerProduct(m, I));
      expected = step * expected;
    }
    const Eigen::Matrix4cd got = Korvo3::synthesis::two_qubit_operator(circuit, low, high);
    EXPECT_TRUE(bits_equal(got, expected)) << "round " << round;
    for (int k = 0; k < 16; ++k)
      for (const double part : {expected(k).real(), expected(k).imag()}) zero_parts += part == 0;
  }
  // The table reaches zero parts, whose signs a reading of the two terms
  // alone gets wrong (38 of the 400 rounds when it is taken everywhere).
  EXPECT_GT(zero_parts, 1000);
}

// A block read straight off its nodes and one whose records must be resolved
// gate by gate give the operator the circuit's own matrix does.
TEST(TwoQubitOperator, FlatDaggeredAndNestedBlocksAlike) {
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  const QCircuit block = decomposer.decompose(random_unitary(4, 37), {4, 2});
  QCircuit nested;
  nested << block << block.dagger() << block;
  QCircuit daggered_nested = nested;
  daggered_nested.dagger_in_place();
  const std::vector<std::pair<std::string, QCircuit>> cases = {
      {"flat", block}, {"daggered", block.dagger()}, {"nested", nested}, {"nested, daggered", daggered_nested}};
  for (const auto& [name, circuit] : cases)
    EXPECT_LT((Korvo3::synthesis::two_qubit_operator(circuit, 4, 2) - circuit_unitary_on(circuit, {4, 2})).norm(), 1e-12)
        << name;
  EXPECT_THROW(Korvo3::synthesis::two_qubit_operator(block.control({5}), 4, 2), std::invalid_argument);
}

// The operator read off a decomposition's pieces is the one read off the
// circuit built from them, to the bit, on either order of the pair and for
// decompositions of zero to three CZ; and it is the circuit's own matrix.
TEST(TwoQubitOperator, PiecesGiveTheirCircuitsOperatorBitForBit) {
  const auto& decomposer = Korvo3::TwoQubitBasisDecomposer::getInstance();
  const std::vector<std::pair<std::string, Matrix>> cases = {
      {"identity", Matrix::Identity(4, 4)}, {"cnot", cnot_low_control()}, {"swap", swap()},
      {"iswap", iswap()}, {"Ud(0.7, 0.4, 0.2)", locally_equivalent(0.7, 0.4, 0.2, 5)},
      {"haar 11", random_unitary(4, 11)}, {"haar 12", random_unitary(4, 12)}};
  const std::vector<std::vector<size_t>> pairs = {{4, 2}, {2, 4}, {0, 1}};
  for (const auto& [name, target] : cases)
    for (const auto& pair : pairs) {
      const auto pieces = decomposer.decompose_pieces(target, pair);
      const QCircuit circuit = Korvo3::TwoQubitBasisDecomposer::circuit_of(pieces);
      const Eigen::Matrix4cd from_pieces = Korvo3::synthesis::two_qubit_operator(pieces, pair[0]);
      EXPECT_TRUE(from_pieces == Korvo3::synthesis::two_qubit_operator(circuit, pair[0], pair[1]))
          << name << " on " << pair[0] << ", " << pair[1];
      EXPECT_LT((Matrix(from_pieces) - circuit_unitary_on(circuit, pair)).norm(), 1e-12) << name;
    }
}

}  // namespace
