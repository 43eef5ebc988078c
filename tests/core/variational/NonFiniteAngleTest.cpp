// Angles that are not finite numbers, written into a gate or reached by
// evaluating its expression, and gradients past the largest number: each is
// refused with the gate named, before anything is simulated.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

PauliOperator z0(double weight) { return PauliOperator(std::vector<std::string>{"Z0"}, {cd(weight)}); }

std::string refusal(const std::string& gate, const std::string& value, const std::string& source) {
  return "VariationalRozudavGate: gate " + gate + " given the parameter " + value + source + ", not a finite number";
}

TEST(NonFiniteAngle, WrittenNumbersAreRefusedWhenTheGateIsMade) {
  struct Case {
    std::string text;
    std::function<VariationalRozudavGate(const ParamExpression& x)> make;
  };
  const std::vector<Case> cases = {
      {refusal("RX on q[0]", "inf", ""), [](auto&) { return VG::RX(0, kInf); }},
      {refusal("U3 on q[2]", "nan", ""), [](auto& x) { return VG::U3(2, 0.1, kNaN, x); }},
      {refusal("RY on q[0]", "nan", " in its expression"), [](auto& x) { return VG::RY(0, x * kNaN); }},
      {refusal("RZZ on q[1],q[3]", "inf", " in its expression"), [](auto& x) { return VG::RZZ(1, 3, x + kInf); }},
      {refusal("RX on q[1] controlled by q[0]", "-inf", " in its expression"),
       [](auto& x) { return VG::CRX(0, 1, (x + 1.0) * ParamExpression(-kInf)); }},
      {refusal("RZ on q[0]", "inf", " in its expression"),
       [](auto&) { return VG::RZ(0, ParamExpression(1.0) + kInf); }},
  };
  VariationalRozudavCircuit circuit;
  circuit.set_Param({1});
  const ParamExpression x = circuit.Param({0});
  for (const Case& c : cases) reference::expect_error<std::invalid_argument>([&] { c.make(x); }, c.text);
  // The largest numbers are finite angles.
  EXPECT_NO_THROW(VG::RX(0, std::numeric_limits<double>::max()));
  EXPECT_NO_THROW(VG::RY(0, x * 1e308 + -1e308));
}

// x * 1e300 passes the largest number for x = 1e9; the same gates at a
// small x give the plain results.
TEST(NonFiniteAngle, EvaluatedAnglesAreRefusedByEveryEntryPoint) {
  struct Case {
    std::string text;
    std::function<VariationalRozudavGate(const ParamExpression& x)> make;
  };
  const std::vector<Case> cases = {
      {refusal("RY on q[0]", "inf", " by its expression"), [](auto& x) { return VG::RY(0, x * 1e300); }},
      {refusal("RX on q[0]", "-inf", " by its expression"), [](auto& x) { return VG::RX(0, x * -1e300); }},
      {refusal("RZ on q[0] controlled by q[1]", "inf", " by its expression"),
       [](auto& x) { return VG::CRZ(1, 0, x * x * 1e291); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VariationalRozudavCircuit circuit;
    circuit.set_Param({1});
    circuit << create_gate("H", {0}, {}) << create_gate("X", {1}, {}) << c.make(circuit.Param({0}));
    const double huge = 1e9;
    const std::vector<std::function<void()>> calls = {
        [&] { circuit.apply_params(&huge, 1, {1}); },
        [&] { circuit.get_gradients(&huge, 1, z0(1.0), ADJOINT_DIFF); },
        [&] { circuit.get_gradients_and_expectation(&huge, 1, z0(1.0), ADJOINT_DIFF); },
    };
    for (const auto& call : calls) reference::expect_error<std::invalid_argument>(call, c.text);

    const std::vector<double> small = {3e-301};
    const Hamiltonian h(std::vector<std::string>{"X0", "Z0"}, {cd(1.0), cd(0.5)});
    const auto result = circuit.get_gradients_and_expectation(small.data(), 1, h, ADJOINT_DIFF);
    EXPECT_NEAR(result.expectation_val(), plain_expectation(circuit, small, h), 1e-12);
    EXPECT_TRUE(std::isfinite(result.at(0)));
  }
}

// The angle x * y at x = 4e-308, y = 5e307 is 2, where d<8 Z>/d(angle) of RY
// is -8 sin 2; its derivative by x, -8 sin 2 * 5e307, passes the largest number.
TEST(NonFiniteAngle, GradientsPastTheLargestNumberAreRefused) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({2});
  circuit << VG::RY(0, circuit.Param({0}) * circuit.Param({1}));
  const std::vector<double> values = {4e-308, 5e307};
  ASSERT_TRUE(std::isinf(-8.0 * std::sin(2.0) * values[1]));
  reference::expect_error<std::invalid_argument>(
      [&] { circuit.get_gradients(values.data(), 2, z0(8.0), ADJOINT_DIFF); },
      "Ambrel gradient: gate RY on q[0] brings the gradient of Param([0]) to -inf, not a finite number");
  // With <Z> alone the same derivative, -sin 2 * 5e307, is a number.
  const auto result = circuit.get_gradients(values.data(), 2, z0(1.0), ADJOINT_DIFF);
  EXPECT_NEAR(result.at(0) / values[1], -std::sin(2.0), 1e-12);
  EXPECT_NEAR(result.at(1) / values[0], -std::sin(2.0), 1e-12);
}

}  // namespace
}  // namespace variational_test
