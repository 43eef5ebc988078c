// Adjoint gradients against central finite differences of expectation
// values computed by plain simulation, analytic cases, and the combined and
// grouped entry points.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <set>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Variational/internal/AdjointGradientRoads.h"
#include "core/variational/VariationalTestSupport.h"
#include "reference/OpenMpThreads.h"

namespace variational_test {
namespace {

namespace parallel = Korvo3::parallel;

// One Pauli term with coefficient 1, so the expectation value is that of the term itself.
PauliOperator op_of(const std::string& text) { return PauliOperator(std::vector<std::string>{text}, {cd(1.0)}); }

TEST(AdjointGradient, RandomCircuitsMatchFiniteDifferences) {
  struct Case {
    size_t qubits, params, gates;
    uint64_t seed;
  };
  for (const Case& c : {Case{3, 3, 8, 11}, Case{4, 5, 12, 12}, Case{5, 4, 14, 13}, Case{6, 6, 16, 14}}) {
    SCOPED_TRACE(c.seed);
    VariationalRozudavCircuit circuit;
    build_random_circuit(circuit, c.qubits, c.params, c.gates, c.seed);
    // The offsets 100 and 200 give the Hamiltonian and the parameter values seeds other than the
    // circuit's, while a failing case can still be repeated from the one traced seed.
    const Hamiltonian h = random_hamiltonian(c.qubits, 6, c.seed + 100);
    const std::vector<double> values = random_values(c.params, c.seed + 200);
    const AmbrelResult::ResGradients result = circuit.get_gradients(values.data(), values.size(), h, ADJOINT_DIFF);
    const std::vector<double> expected = finite_differences(circuit, values, h);
    ASSERT_EQ(result.size(), c.params);
    // The tolerance is far wider than the 1e-12 used for analytic values because a finite
    // difference carries its own truncation and rounding error.
    for (size_t i = 0; i < c.params; ++i) EXPECT_NEAR(result.at(i), expected[i], 1e-6) << "element " << i;
  }
}

TEST(AdjointGradient, AnalyticCases) {
  for (double t : {0.0, 0.4, -2.2}) {
    VariationalRozudavCircuit circuit;
    circuit.set_Param({1});
    circuit << VG::RX(0, circuit.Param({0}));
    const auto result = circuit.get_gradients_and_expectation(&t, 1, op_of("Z0"), ADJOINT_DIFF);
    // RX(t) on the zero state turns the Bloch vector by t away from the pole, so Z has expectation
    // cos(t) and derivative -sin(t).
    EXPECT_NEAR(result.expectation_val(), std::cos(t), 1e-12);
    EXPECT_NEAR(result.at(0), -std::sin(t), 1e-12);

    VariationalRozudavCircuit shared;
    shared.set_Param({1});
    // One parameter drives two gates, so the walk has to add both contributions rather than keep
    // the last. For t = 0.4 each gives -0.389 and the sum is -0.779.
    shared << VG::RX(0, shared.Param({0})) << VG::RX(1, shared.Param({0}));
    const PauliOperator both(std::vector<std::string>{"Z0", "Z1"}, {cd(1.0), cd(1.0)});
    EXPECT_NEAR(shared.get_gradients(&t, 1, both, ADJOINT_DIFF).at(0), -2 * std::sin(t), 1e-12);

    VariationalRozudavCircuit idle_control;
    idle_control.set_Param({1});
    // Qubit 0 stays in the zero state, so the controlled rotation never acts and the two H gates
    // cancel. The derivative must respect the control too: an uncontrolled RZ between the H gates
    // would give cos(t) and a gradient of -sin(t), which the nonzero values of t would expose.
    idle_control << create_gate("H", {1}, {}) << VG::CRZ(0, 1, idle_control.Param({0}))
                 << create_gate("H", {1}, {});
    EXPECT_NEAR(idle_control.get_gradients(&t, 1, op_of("Z1"), ADJOINT_DIFF).at(0), 0.0, 1e-12);
  }
}

TEST(AdjointGradient, ComplexCoefficientsAndFixedCircuits) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({1});
  circuit << VG::RY(0, circuit.Param({0}));
  const double t = 0.8;
  // The coefficient is 1 + 3i, yet the expected value is plain cos(t): only the real part may
  // reach the result.
  const PauliOperator op(std::vector<std::string>{"Z0"}, {cd(1.0, 3.0)});
  EXPECT_NEAR(circuit.get_gradients_and_expectation(&t, 1, op, ADJOINT_DIFF).expectation_val(), std::cos(t), 1e-12);

  VariationalRozudavCircuit fixed;
  // The circuit declares a parameter that no gate uses. Its gradient must still have one element,
  // exactly 0, while X flips qubit 0 and brings the expectation of Z to -1.
  fixed.set_Param({1});
  fixed << create_gate("X", {0}, {});
  const auto result = fixed.get_gradients_and_expectation(&t, 1, op_of("Z0"), ADJOINT_DIFF);
  EXPECT_NEAR(result.expectation_val(), -1.0, 1e-12);
  EXPECT_EQ(result.gradients(), std::vector<double>{0.0});
}

// The kind decides, whichever of its angles is the parameter: a fixed first
// angle must not be read as an expression before the kind is judged.
TEST(AdjointGradient, RefusesGatesWithoutADerivative) {
  struct Case {
    const char* kind;
    std::function<VariationalRozudavGate(const ParamExpression&)> gate;
  };
  // The parameter sits in different positions among fixed angles, including cases where the first
  // angle is a plain number, so the refusal cannot depend on where it stands.
  const std::vector<Case> cases = {
      {"U3", [](const ParamExpression& p) { return VG::U3(0, p, 0.1, 0.2); }},
      {"U3", [](const ParamExpression& p) { return VG::U3(0, 0.3, p, 0.2); }},
      {"U3", [](const ParamExpression& p) { return VG::U3(0, 0.3, 0.2, p); }},
      {"U2", [](const ParamExpression& p) { return VG::U2(0, 0.5, p); }},
      {"RPHI", [](const ParamExpression& p) { return VG::RPHI(0, 0.7, p); }},
      {"U4", [](const ParamExpression& p) { return VG::U4(0, 0.1, 0.2, 0.3, p); }},
      {"CU", [](const ParamExpression& p) { return VG::CU(0, 1, 0.3, 0.2, 0.1, p); }},
      {"CU", [](const ParamExpression& p) { return VG::CU(0, 1, p, 0.2, 0.1, 0.4); }},
  };
  for (const Case& c : cases) {
    VariationalRozudavCircuit circuit;
    circuit.set_Param({2});
    // RY comes first and can be differentiated, so the error has to come from the second gate, and
    // its message must name that gate's kind.
    circuit << VG::RY(0, circuit.Param({0})) << c.gate(circuit.Param({1}));
    const std::string before = circuit.display_debug_info();
    SCOPED_TRACE(before);
    const double values[2] = {0.3, 0.4};
    const std::string expected = std::string("Cannot implement gradient for GateType:") + c.kind;
    reference::expect_error<std::runtime_error>(
        [&] { circuit.get_gradients(values, 2, op_of("Z0"), ADJOINT_DIFF); }, expected);
    reference::expect_error<std::runtime_error>(
        [&] { circuit.get_gradients_and_expectation(values, 2, op_of("Z0"), ADJOINT_DIFF); }, expected);
    // A refused call must leave no trace: same debug text, still two gates, no values bound and
    // both stored gradients zero. These checks run after both entry points have thrown.
    EXPECT_EQ(circuit.display_debug_info(), before);
    EXPECT_EQ(circuit.circuit_template()->size(), 2u);
    EXPECT_FALSE(circuit.parameter()->is_bound());
    EXPECT_EQ(circuit.parameter()->gradients(), (std::vector<double>{0.0, 0.0}));
  }
}

TEST(AdjointGradient, ExpectationAndGroupsAgreeWithSingleCalls) {
  VariationalRozudavCircuit circuit;
  build_random_circuit(circuit, 4, 3, 10, 21);
  const Hamiltonian h = random_hamiltonian(4, 5, 22);
  const std::vector<double> values = random_values(9, 23);
  // The nine values are three groups of three laid end to end, so group g starts at offset 3 * g;
  // group 2 holds values 6 to 8.
  const auto groups = circuit.get_gradients_and_expectation(values.data(), 9, h, 3, ADJOINT_DIFF);
  const auto plain_groups = circuit.get_gradients(values.data(), 9, h, 3, ADJOINT_DIFF);
  ASSERT_EQ(groups.size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    const double* group = values.data() + 3 * g;
    const auto single = circuit.get_gradients_and_expectation(group, 3, h, ADJOINT_DIFF);
    const auto gradients = circuit.get_gradients(group, 3, h, ADJOINT_DIFF);
    // This is the one comparison with a value computed outside the gradient code. The exact
    // comparisons below only show that the entry points agree with each other.
    EXPECT_NEAR(single.expectation_val(),
                plain_expectation(circuit, std::vector<double>(group, group + 3), h), 1e-12);
    // Equality is exact here: asking for the expectation as well, or passing groups, must not
    // change a single bit of the gradient.
    EXPECT_EQ(single.gradients(), gradients.gradients());
    EXPECT_EQ(groups[g].gradients(), single.gradients());
    EXPECT_EQ(groups[g].expectation_val(), single.expectation_val());
    EXPECT_EQ(plain_groups[g].gradients(), single.gradients());
  }
  EXPECT_FALSE(circuit.parameter()->is_bound());
  // Zero values in zero groups is valid input and yields an empty list rather than an error.
  EXPECT_TRUE(circuit.get_gradients(values.data(), 0, h, 0, ADJOINT_DIFF).empty());
  reference::expect_error<std::invalid_argument>(
      [&] { circuit.get_gradients(values.data(), 3, h, static_cast<DiffMethod>(7)); },
      "Ambrel : diff_method 7 names no differentiation method");
}

TEST(AdjointGradient, ResultsCarryTheParameterShape) {
  VariationalRozudavCircuit circuit;
  // A 2 by 2 shape is stored row by row, so element {1, 0} is flat index 1 * 2 + 0 = 2 with value
  // 0.3, and {0, 1} is index 1 with value 0.2.
  circuit.set_Param({2, 2});
  circuit << VG::RY(0, circuit.Param({1, 0}, "b")) << VG::RX(0, circuit.Param({0, 1}));
  const std::vector<double> values = {0.1, 0.2, 0.3, 0.4};
  const auto result = circuit.get_gradients(values.data(), 4, op_of("Z0"), ADJOINT_DIFF);
  EXPECT_EQ(result.dims(), (std::vector<size_t>{2, 2}));
  EXPECT_EQ(result.at({1, 0}), result.at(2));
  // Without this the equality above could hold with both sides zero. Here the expectation is
  // cos(0.3) * cos(0.2), so the derivative is about -0.29.
  EXPECT_NE(result.at({1, 0}), 0.0);
  // Column 2 is out of range although 0 * 2 + 2 would be a valid flat index, so each index has to
  // be checked against its own dimension.
  EXPECT_THROW(result.at({0, 2}), IndexOutOfBoundsException);
  // The values were bound for the call only.
  ParamExpression element = circuit.Param({1, 0});
  reference::expect_error<std::runtime_error>([&] { element.calculate_expression_val(); },
                                              "NdArray: No data is bound");
}

// 18 qubits: the forward run goes through the engine's block path.
TEST(AdjointGradient, EighteenQubits) {
  VariationalRozudavCircuit circuit;
  const size_t n = 18;
  circuit.set_Param({3});
  for (size_t q = 0; q < n; ++q) circuit << create_gate("H", {q}, {});
  // Parameters 0 and 2 each appear in two gates, once inside a sum, and parameter 1 is doubled.
  // The gradient therefore needs the chain rule: the derivative by the CRX angle counts twice for
  // parameter 1, and the last RY contributes to both parameters in its sum.
  circuit << VG::RY(3, circuit.Param({0})) << create_gate("CNOT", {3, 17}, {})
          << VG::CRX(17, 9, circuit.Param({1}) * 2.0) << VG::RZ(9, circuit.Param({2}))
          << create_gate("CNOT", {9, 0}, {}) << VG::RY(0, circuit.Param({0}) + circuit.Param({2}));
  const PauliOperator op(std::vector<std::string>{"Z17 X9", "Z0 X3", "Y9"}, {cd(0.5), cd(-1.0), cd(0.7)});
  const Hamiltonian h(op);
  const std::vector<double> values = {0.3, -0.7, 1.1};
  const auto result = circuit.get_gradients(values.data(), 3, h, ADJOINT_DIFF);
  const std::vector<double> expected = finite_differences(circuit, values, h);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.at(i), expected[i], 1e-6) << "element " << i;
}

// Just below and at every break-even size of the engine's kernel families,
// and at each size where the backward walk changes road (serial, the two
// states side by side, each gate on the whole team), the gradient is the
// same on every team and equals the finite differences.
TEST(AdjointGradient, SameOnEveryTeamAroundTheBreakEvenSizes) {
  // The rules outlive this test, so they are saved here and put back at the end.
  const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
  Korvo3::parallel::set_team_rules({true, false});  // teams not trimmed by the test machine's load
  std::set<size_t> sizes;
  for (auto work : {parallel::Work::gate, parallel::Work::diagonal, parallel::Work::dense_gate,
                    parallel::Work::reduction, parallel::Work::copy}) {
    // Counting trailing zeros turns a power of two into its exponent, the number of qubits whose
    // state has that many amplitudes: 16384 gives 14. It relies on the break-even being a power of
    // two. The set drops sizes that several thresholds share.
    const size_t at = static_cast<size_t>(std::countr_zero(parallel::break_even(work)));
    sizes.insert({at - 1, at});
  }
  for (uint64_t from : {adjoint_gradient::side_by_side_from(), adjoint_gradient::whole_team_from()}) {
    const size_t at = static_cast<size_t>(std::countr_zero(from));
    sizes.insert({at - 1, at});
  }
  for (size_t n : sizes) {
    SCOPED_TRACE(std::to_string(n) + " qubits");
    VariationalRozudavCircuit circuit;
    build_random_circuit(circuit, n, 4, 12, 50 + n);
    const Hamiltonian h = random_hamiltonian(n, 5, 60 + n);
    const std::vector<double> values = random_values(4, 70 + n);
    std::vector<double> serial;
    // One thread has to come first, because its run fills the serial values that the larger teams
    // are compared with.
    for (int threads : {1, 2, 3, 8}) {
      reference::OpenMpThreads count(threads);
      const auto result = circuit.get_gradients_and_expectation(values.data(), values.size(), h, ADJOINT_DIFF);
      // Slot 0 holds the expectation and the gradients follow, which is why got[i + 1] is matched
      // with expected[i] below.
      std::vector<double> got = {result.expectation_val()};
      for (size_t i = 0; i < values.size(); ++i) got.push_back(result.at(i));
      // The finite differences are worked out once per size; the other teams are held to the
      // serial result by a much tighter bound, which ties them to the same reference.
      if (threads == 1) {
        serial = got;
        const std::vector<double> expected = finite_differences(circuit, values, h);
        EXPECT_NEAR(got[0], plain_expectation(circuit, values, h), 1e-10);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(got[i + 1], expected[i], 1e-6) << "element " << i;
      } else {
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], serial[i], 1e-14) << threads << " threads, " << i;
      }
    }
  }
  // The checks in the loop are EXPECTs, which carry on after a failure, so a failed check still
  // reaches this line; an ASSERT would return before it.
  Korvo3::parallel::set_team_rules(saved);
}

// Whatever the state size, each road of the backward walk does the same
// arithmetic on each state: forced onto any road, the gradient is the one
// of a single thread.
TEST(AdjointGradient, SameOnEveryRoad) {
  using adjoint_gradient::Road;
  const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
  // With these rules even states of 6 and 11 qubits get a team, so the parallel roads can be tried
  // on small, quick circuits.
  Korvo3::parallel::set_team_rules({false, false});  // teams wherever asked, whatever the load
  for (size_t n : {6, 11}) {
    VariationalRozudavCircuit circuit;
    build_random_circuit(circuit, n, 4, 12, 80 + n);
    const Hamiltonian h = random_hamiltonian(n, 5, 90 + n);
    const std::vector<double> values = random_values(4, 100 + n);
    std::vector<double> serial;
    {
      // The inner block ends the single-thread setting before the roads below ask for three
      // threads.
      reference::OpenMpThreads one(1);
      const auto result = circuit.get_gradients(values.data(), values.size(), h, ADJOINT_DIFF);
      for (size_t i = 0; i < values.size(); ++i) serial.push_back(result.at(i));
    }
    for (Road road : {Road::serial, Road::side_by_side, Road::whole_team}) {
      SCOPED_TRACE(std::to_string(n) + " qubits, road " + std::to_string(static_cast<int>(road)));
      reference::OpenMpThreads three(3);
      adjoint_gradient::force_road(road);
      const auto result = circuit.get_gradients(values.data(), values.size(), h, ADJOINT_DIFF);
      // The choice by size is restored straight after the call, before any check, so the forced
      // road does not carry over into later gradients.
      adjoint_gradient::force_road(Road::by_size);
      for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(result.at(i), serial[i], 1e-14) << "element " << i;
    }
  }
  Korvo3::parallel::set_team_rules(saved);
}

}  // namespace
}  // namespace variational_test
