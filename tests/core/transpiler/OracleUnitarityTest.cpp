// Decomposition and transpilation rewrite an oracle through its matrix. One
// whose matrix is not unitary (within 1e-6) is refused at every size, on
// every route, with a text naming its qubits; one unitary within that keeps
// its operator; the CPU engine still applies any oracle as given.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "core/transpiler/OracleRouteSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;

// Must cover the qubits program_with touches, 0 to 3, because operator_by_matrix builds its 16 x
// 16 operators from it.
constexpr size_t kWidth = 4;

// The oracle's matrix for `qubits`: m on the first listed qubit (bit 0 of the
// index), the identity on the others.
Matrix widened(const Matrix& m, size_t qubits) {
  // For one qubit rest is 1 and m comes back unchanged; for three it is 4, and m is repeated four
  // times along the diagonal.
  const Eigen::Index rest = Eigen::Index(1) << (qubits - 1);
  return reference::kron(Matrix::Identity(rest, rest), m);
}

// The surrounding gates touch all four qubits, so the program has the same width whichever qubits
// the oracle takes.
QProg program_with(const QGate& oracle) {
  QProg prog;
  prog << gate1(H, 0) << gate2(CNOT, 1, 3) << oracle << gate1(RZ, 2, {0.3});
  return prog;
}

// One list for each size from one to three. The last two are not in ascending order, so a refusal
// that sorted its qubits would fail the text comparison.
const std::vector<std::vector<size_t>> kQubitLists = {{2}, {3, 1}, {0, 3, 2}};

TEST(OracleUnitarity, MatricesThatAreNotUnitaryAreRefusedAtEverySize) {
  Matrix rank_one = Matrix::Zero(2, 2);
  rank_one(0, 0) = rank_one(0, 1) = 1;
  Matrix off = reference::random_unitary(2, 3);
  // A shift of 1e-5 is ten times the tolerance the refusal quotes.
  off(1, 0) += 1e-5;
  const Matrix I = Matrix::Identity(2, 2);
  // The two extreme scales probe the range of a double: squaring 1e200 overflows to infinity and
  // squaring 1e-200 underflows to zero, and both must still end in the ordinary refusal.
  const std::vector<std::pair<const char*, Matrix>> matrices = {
      {"zero", Matrix::Zero(2, 2)},
      {"twice the identity", 2 * I},
      {"1e-200 times the identity", 1e-200 * I},
      {"rank one", rank_one},
      {"1e200 times a unitary", 1e200 * reference::random_unitary(2, 4)},
      {"1e-5 off a unitary", off},
  };
  for (const auto& [name, m] : matrices)
    for (const auto& qubits : kQubitLists)
      for (const OracleRoute& route : oracle_routes()) {
        SCOPED_TRACE(testing::Message() << name << " on " << qubits.size() << " qubits, " << route.name);
        const QProg prog = program_with(QOracle(qubits, widened(m, qubits.size())));
        reference::expect_error<std::invalid_argument>([&] { route.run(prog); }, oracle_refusal(qubits));
      }
}

TEST(OracleUnitarity, ControlsAndDaggerAreNamedWithTheOracle) {
  const Matrix twice = 2 * Matrix::Identity(2, 2);
  // Controls are listed ahead of the oracle's own qubits, so {3, 2} controlled by {0, 1} is
  // reported as [0, 1, 3, 2]; a dagger leaves the list as it was.
  const std::vector<std::pair<QGate, std::vector<size_t>>> cases = {
      {QOracle({1}, twice).control({0}), {0, 1}},
      {QOracle({3, 2}, widened(twice, 2)).control({0, 1}), {0, 1, 3, 2}},
      {QOracle({2}, twice).dagger(), {2}},
  };
  for (const auto& [oracle, qubits] : cases)
    for (const OracleRoute& route : oracle_routes()) {
      SCOPED_TRACE(testing::Message() << oracle_refusal(qubits) << ", " << route.name);
      const QProg prog = program_with(oracle);
      reference::expect_error<std::invalid_argument>([&] { route.run(prog); }, oracle_refusal(qubits));
    }
}

// The operator of gates from each gate's own matrix over its sorted qubits.
Matrix operator_by_matrix(const std::vector<QGate>& gates) {
  const Eigen::Index dim = Eigen::Index(1) << kWidth;
  Matrix op = Matrix::Identity(dim, dim);
  for (const QGate& gate : gates) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    // Later gates multiply from the left, so the first gate in the list acts first on a state.
    op = reference::embed(gate.matrix(true), qubits, kWidth) * op;
  }
  return op;
}

double distance_up_to_phase(const Matrix& actual, const Matrix& expected) {
  // The trace sums conj(expected) * actual over the entries; for operators equal up to a phase it
  // is 16 times that phase at this width.
  const cd overlap = (expected.adjoint() * actual).trace();
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (actual - phase * expected).cwiseAbs().maxCoeff();
}

TEST(OracleUnitarity, MatricesUnitaryWithinTheToleranceKeepTheirOperator) {
  uint64_t seed = 20;
  for (const auto& qubits : kQubitLists)
    for (double offset : {1e-12, 1e-8}) {
      const Eigen::Index dim = Eigen::Index(1) << qubits.size();
      Matrix m = reference::random_unitary(dim, ++seed);
      m(dim - 1, 0) += offset;
      const QProg prog = program_with(QOracle(qubits, m));
      // The reference uses the oracle with its offset still in, so a route may move the operator
      // slightly, but by less than 1e-6.
      const Matrix expected = operator_by_matrix(gates_of(prog));
      for (const OracleRoute& route : oracle_routes()) {
        SCOPED_TRACE(testing::Message() << qubits.size() << " qubits, offset " << offset << ", " << route.name);
        EXPECT_LT(distance_up_to_phase(operator_by_matrix(route.run(prog)), expected), 1e-6);
      }
    }
}

// The entries are small whole numbers, so the results are exact and can be compared with ==. The
// rank-one matrix has ones across its first row and sends (0, 1) to (1, 0).
TEST(OracleUnitarity, TheEngineAppliesAnyOracleAsGiven) {
  Matrix rank_one = Matrix::Zero(2, 2);
  rank_one(0, 0) = rank_one(0, 1) = 1;
  struct Case {
    Matrix m;
    std::vector<std::complex<double>> initial, expected;
  };
  const std::vector<Case> cases = {
      {2 * Matrix::Identity(2, 2), {1, 0}, {2, 0}},
      {rank_one, {0, 1}, {1, 0}},
      {Matrix::Zero(2, 2), {1, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    QCircuit circuit;
    circuit << QOracle({0}, c.m);
    CPUQVM<double> engine;
    engine.init_state(c.initial);
    EXPECT_EQ(engine.evolve(circuit), c.expected);
  }
}

}  // namespace
