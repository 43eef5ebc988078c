// Adjoint gradients of deep circuits: the split into runs holds each gate
// once, a call leaves nothing of itself in the circuit whether it succeeds
// or fails, and a deep circuit with shared elements matches finite
// differences.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <stdexcept>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

PauliOperator op_of(const std::string& text, double coefficient = 1.0) {
  return PauliOperator(std::vector<std::string>{text}, {cd(coefficient)});
}

// Bytes the allocator has handed out and not had back.
size_t heap_in_use() { return mallinfo2().uordblks; }

// How many owners each expression node and each variable of the circuit's
// gates has: anything of a call left in the circuit (or in a copy of it)
// holds some of them.
std::vector<long> owner_counts(VariationalRozudavCircuit& circuit) {
  std::vector<long> counts;
  for (const VariationalRozudavGate& gate : circuit.circuit_template()->vqgates()) {
    std::vector<ParamVariant> params;
    gate.get_params(params);
    for (const ParamVariant& param : params)
      if (const auto* expression = std::get_if<ParamExpression>(&param)) counts.push_back(expression->node().use_count());
    for (const std::shared_ptr<VQCParamSystem::Variable>& variable : gate.variables())
      counts.push_back(variable.use_count());
  }
  return counts;
}

TEST(DeepGradient, SplitHoldsEachGateAndVariableOnce) {
  const size_t gates = 300;
  VariationalRozudavCircuit circuit;
  circuit.set_Param({2});
  circuit << create_gate("H", {0}, {});
  for (size_t k = 0; k < gates; ++k) {
    circuit << VG::RY(k % 4, circuit.Param({k % 2}));
    if (k % 3 == 0) circuit << create_gate("CNOT", {k % 4, (k + 1) % 4}, {});
  }
  circuit << create_gate("X", {1}, {});
  ReverseEstimatorGradient estimator(circuit.circuit_template(), circuit.parameter());
  estimator.split();
  ASSERT_EQ(estimator.runs().size(), gates);
  std::vector<std::string> run_gates, template_gates;
  // Every Param call made a variable of its own: a run knows only its gate's.
  size_t mutable_gates = 0, variables = 0;
  for (const ReverseEstimatorGradient::Unitary& run : estimator.runs()) {
    for (const VariationalRozudavGate& gate : run.run_template.vqgates()) {
      run_gates.push_back(gate.to_string(3));
      mutable_gates += gate.has_mutable_param();
    }
    variables += run.run_template.variables().size();
  }
  EXPECT_EQ(mutable_gates, gates);
  EXPECT_EQ(variables, gates);
  for (const VariationalRozudavGate& gate : circuit.circuit_template()->vqgates())
    template_gates.push_back(gate.to_string(3));
  EXPECT_EQ(run_gates, template_gates);
}

// The first gate's gradient passes the largest double for one value of its
// element (the angle is the element times 1e308, and d<4 Z0>/d angle =
// -4 sin(0.5e308) = 3.9) and is 0 for another: the call fails at the last
// step of the walk, with every run made, and succeeds again afterwards.
TEST(DeepGradient, CallsLeaveNothingInTheCircuitAndAFailedOneChangesNothing) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({2});
  circuit << VG::RY(0, circuit.Param({1}) * 1e308);
  for (size_t k = 0; k < 2000; ++k) {
    circuit << VG::RX(1 + k % 3, circuit.Param({0}));
    circuit << create_gate("CNOT", {1 + k % 3, 1 + (k + 1) % 3}, {});
  }
  const PauliOperator op = op_of("Z0", 4.0) + op_of("Z1 Z3");
  const std::vector<double> good = {0.3, 0.0}, failing = {0.3, 0.5};

  const std::vector<long> owners = owner_counts(circuit);
  const size_t heap = heap_in_use();
  const auto before = circuit.get_gradients_and_expectation(good.data(), 2, op, ADJOINT_DIFF);
  ASSERT_TRUE(std::isfinite(before.at(0)));
  EXPECT_LT(heap_in_use(), heap + 64 * 1024);
  EXPECT_EQ(owner_counts(circuit), owners);

  reference::expect_error<std::invalid_argument>(
      [&] { circuit.get_gradients(failing.data(), 2, op, ADJOINT_DIFF); },
      "Ambrel gradient: gate RY on q[0] brings the gradient of Param([1]) to inf, not a finite number");
  // The walk had made 4,001 runs; none of them, nor anything the size of
  // the circuit, is left.
  EXPECT_LT(heap_in_use(), heap + 64 * 1024);
  EXPECT_EQ(owner_counts(circuit), owners);
  EXPECT_FALSE(circuit.parameter()->is_bound());

  const VariationalRozudavCircuit copy(circuit);
  EXPECT_EQ(owner_counts(circuit), owners);
  const auto after = circuit.get_gradients_and_expectation(good.data(), 2, op, ADJOINT_DIFF);
  EXPECT_EQ(after.gradients(), before.gradients());
  EXPECT_EQ(after.expectation_val(), before.expectation_val());
}

// Gates appended after a gradient call take part in the next one.
TEST(DeepGradient, AppendsAfterAGradientCount) {
  VariationalRozudavCircuit circuit;
  build_random_circuit(circuit, 4, 3, 40, 31);
  const Hamiltonian h = random_hamiltonian(4, 5, 32);
  const std::vector<double> values = random_values(3, 33);
  for (size_t step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    const auto result = circuit.get_gradients(values.data(), 3, h, ADJOINT_DIFF);
    const std::vector<double> expected = finite_differences(circuit, values, h);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.at(i), expected[i], 1e-6) << "element " << i;
    circuit << VG::CRY(step % 4, (step + 1) % 4, circuit.Param({step % 3}) * 1.5) << create_gate("H", {step % 4}, {});
  }
}

// Thousands of gates over three shared elements, through expressions,
// controlled and daggered rotations: each element's gradient sums the
// shares of hundreds of gates.
TEST(DeepGradient, SharedElementsOfADeepCircuitMatchFiniteDifferences) {
  VariationalRozudavCircuit circuit;
  build_random_circuit(circuit, 5, 3, 1500, 41);
  const Hamiltonian h = random_hamiltonian(5, 8, 42);
  const std::vector<double> values = random_values(3, 43);
  const auto result = circuit.get_gradients_and_expectation(values.data(), 3, h, ADJOINT_DIFF);
  EXPECT_NEAR(result.expectation_val(), plain_expectation(circuit, values, h), 1e-10);
  const std::vector<double> expected = finite_differences(circuit, values, h, 1e-6);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(result.at(i), expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
}

}  // namespace
}  // namespace variational_test
