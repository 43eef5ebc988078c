// An oracle is judged once, as the user wrote it, where it enters a
// decomposition or transpilation route; from then on it stands for its
// closest unitary. Products of admitted oracles, their adjoints and the CPU
// machine's transpiled road for wide programs therefore never refuse what
// entry admitted, and an oracle and its adjoint are admitted or refused
// alike, with a refusal naming the qubits the user wrote.

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/internal/CPUQVM.h"
#include "core/transpiler/OracleRouteSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;

// What the column check sees of each oracle: just inside its 1e-6.
constexpr double kJustInside = 9e-7;

QProg program_around(const std::vector<QGate>& oracles, size_t width) {
  QProg prog;
  prog << gate1(H, 0) << gate2(CNOT, 1, width - 1);
  for (const QGate& oracle : oracles) prog << oracle;
  prog << gate1(RZ, width - 2, {0.3});
  return prog;
}

void expect_every_route_keeps_the_state(const QProg& prog, size_t width, uint64_t seed) {
  const reference::Vector initial = reference::random_state(width, seed);
  // The engine applies the oracles as given, 1e-6 from their unitaries.
  const reference::Vector expected = evolved(gates_of(prog), initial);
  for (const OracleRoute& route : oracle_routes()) {
    SCOPED_TRACE(route.name);
    std::vector<QGate> gates;
    ASSERT_NO_THROW(gates = route.run(prog));
    EXPECT_LT(phase_free_gap(evolved(gates, initial), expected), 1e-5);
  }
}

TEST(OracleAdmission, PairsJustInsideTheBoundAreAdmittedOnEveryRoute) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "pair " << seed);
    const QGate first = QOracle({0, 1}, columns_off_unitary(4, kJustInside, 10 * seed));
    const QGate second = QOracle({0, 1}, columns_off_unitary(4, kJustInside, 10 * seed + 5));
    expect_every_route_keeps_the_state(program_around({first, second}, 4), 4, seed);
  }
}

// The oracle, its dagger and the oracle of its adjoint.
std::vector<std::pair<const char*, QGate>> forms_of(const std::vector<size_t>& qubits, const Matrix& m) {
  return {{"as written", QOracle(qubits, m)},
          {"daggered", QOracle(qubits, m).dagger()},
          {"of the adjoint", QOracle(qubits, m.adjoint())}};
}

Matrix fourier_with_first_row_scaled(double factor) {
  Matrix f = fourier(5);
  f.row(0) *= factor;
  return f;
}

const std::vector<size_t> kFiveQubits = {4, 2, 0, 1, 3};

struct OracleCase {
  const char* name;
  std::vector<size_t> qubits;
  Matrix m;
};

TEST(OracleAdmission, AnOracleAndItsAdjointAreAdmittedAlike) {
  const std::vector<OracleCase> cases = {
      {"columns 9e-7 off, two qubits", {3, 1}, columns_off_unitary(4, kJustInside, 41)},
      {"columns 9e-7 off, three qubits", {0, 4, 2}, columns_off_unitary(8, kJustInside, 42)},
      {"Fourier, first row scaled by 1 + 7e-7", kFiveQubits, fourier_with_first_row_scaled(1 + 7e-7)},
  };
  uint64_t seed = 50;
  for (const OracleCase& c : cases)
    for (const auto& [form, oracle] : forms_of(c.qubits, c.m)) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << form);
      expect_every_route_keeps_the_state(program_around({oracle}, 6), 6, ++seed);
    }
}

TEST(OracleAdmission, AnOracleAndItsAdjointPastTheBoundAreRefusedAlikeByName) {
  // Scaled by 1 + 6e-7, both Gram matrices are 1.2e-6 from the identity.
  const std::vector<OracleCase> cases = {
      {"a unitary scaled by 1 + 6e-7", {3, 1}, (1 + 6e-7) * reference::random_unitary(4, 61)},
      {"Fourier scaled by 1 + 6e-7", kFiveQubits, (1 + 6e-7) * fourier(5)},
  };
  for (const OracleCase& c : cases)
    for (const auto& [form, oracle] : forms_of(c.qubits, c.m)) {
      const QProg prog = program_around({oracle, QOracle({0, 1}, columns_off_unitary(4, kJustInside, 62))}, 6);
      for (const OracleRoute& route : oracle_routes()) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << form << ", " << route.name);
        reference::expect_error<std::invalid_argument>([&] { route.run(prog); }, oracle_refusal(c.qubits));
      }
    }
}

// The machine sends noise-free programs of more than 17 qubits through the
// transpiler at level 2, which merges the pair into one oracle.
TEST(OracleAdmission, TheCpuMachineRunsAnAdmittedPairAtEveryWidth) {
  for (size_t width : {17, 18}) {
    QProg prog(width);
    for (size_t q = 0; q < width; ++q) prog << gate1(H, q);
    prog << QOracle({0, 1}, columns_off_unitary(4, kJustInside, 70))
         << QOracle({0, 1}, columns_off_unitary(4, kJustInside, 71)) << gate2(CNOT, 1, width - 1);
    auto final_state = [&](bool transpile) {
      const bool previous = internal::set_transpile_large_programs(transpile);
      CPUQVM<double> machine;
      std::vector<cd> state;
      EXPECT_NO_THROW({
        machine.run(prog, 0, NoiseModel());
        state = machine.result().m_state_vector;
      });
      internal::set_transpile_large_programs(previous);
      return Eigen::Map<const reference::Vector>(state.data(), Eigen::Index(state.size())).eval();
    };
    SCOPED_TRACE(testing::Message() << width << " qubits");
    const reference::Vector as_given = final_state(false), by_default = final_state(true);
    ASSERT_EQ(as_given.size(), Eigen::Index(1) << width);
    ASSERT_EQ(by_default.size(), as_given.size());
    EXPECT_LT(phase_free_gap(by_default, as_given), 1e-8);
  }
}

}  // namespace
