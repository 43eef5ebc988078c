// Evaluated circuit sets and gradient results: lookups, index errors, texts
// and expectation values against the dense reference.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

using AmbrelResult::ResGradients;
using AmbrelResult::ResGradientsAndExpectation;
using AmbrelResult::ResN;

TEST(GradientResults, TextsAndLookups) {
  const ResGradients flat({0.5, -0.25}, {2});
  EXPECT_EQ(flat.to_string(true), "{gradient(double):{Parameter.at([0]):0.5,Parameter.at([1]):-0.25}}");
  EXPECT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat.at(1), -0.25);
  EXPECT_THROW(flat.at(2), std::out_of_range);
  const ResGradientsAndExpectation with(-1.0, {0.5, -0.25}, {2});
  EXPECT_EQ(with.to_string(true),
            "(gradient and expectation){\"expectation\":-1,\"gradients\":{Parameter.at([0]):0.5,Parameter.at([1]):-0.25}}");
  EXPECT_EQ(with.data(), (std::pair<double, std::vector<double>>{-1.0, {0.5, -0.25}}));

  // Numbers are printed with six significant digits, so 1234567 comes out as 1.23457e+06. The text
  // is for reading; exact values come from data() and at().
  const ResN<ResGradients> groups({flat, ResGradients({1e-07, 1234567}, {2})});
  EXPECT_EQ(groups.to_string(),
            "(gradient(double)):[{Parameter.at([0]):0.5,Parameter.at([1]):-0.25},"
            "{Parameter.at([0]):1e-07,Parameter.at([1]):1.23457e+06}]");
  EXPECT_EQ(groups.data().size(), 2u);
  reference::expect_error<std::out_of_range>([&] { groups.at(2); },
                                             "ResN<ResGradients>::at : group 2 is out of range for size 2");
  const ResN<ResGradientsAndExpectation> empty;
  EXPECT_EQ(empty.to_string(), "((gradient and expectation)):[]");
  EXPECT_TRUE(empty.data().empty());
  EXPECT_EQ(ResGradients({}, {0}).to_string(true), "{gradient(double):{}}");

  // Each gradient equals its flat position, so a lookup shows the position it computed: {1, 2}
  // gives 1 * 3 + 2 = 5, and an empty list gives the first element.
  const ResGradients grid({0, 1, 2, 3, 4, 5}, {2, 3});
  EXPECT_EQ(grid.at({1, 2}), 5);
  EXPECT_EQ(grid.at({}), 0);
  EXPECT_NE(grid.to_string(false).find("Parameter.at([1,0]):3"), std::string::npos);
  for (const std::vector<size_t>& bad : {std::vector<size_t>{2, 0}, {2, 1}, {3, 0}, {0, 5}})
    EXPECT_THROW(grid.at(bad), IndexOutOfBoundsException);
  // The error names the failing entry and its dimension's size. Flat, {0, 5} would have been
  // position 5 and looked valid.
  reference::expect_error<IndexOutOfBoundsException>(
      [&] { grid.at({0, 5}); }, "entry 1 of the index list, index 5 is out of range for size 3");
  reference::expect_error<std::out_of_range>([&] { grid.at({0, 0, 0}); },
                                             "the index list has 3 entries for 2 dimensions");
  reference::expect_error<std::out_of_range>([&] { grid.at(6); }, "gradient 6 is out of range for size 6");
  // The product 2^64 wraps to 0 and would then match the empty gradient list, so the overflow has
  // to be caught on its own.
  EXPECT_THROW(ResGradients({}, {size_t{1} << 32, size_t{1} << 32}), std::runtime_error);
}

TEST(EvaluatedCircuits, LookupsAndEvaluations) {
  VariationalRozudavCircuit circuit;
  circuit.set_Param({1});
  circuit << create_gate("H", {1}, {}) << VG::RY(0, circuit.Param({0}));
  const std::vector<double> values = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  // Six values in shape {2, 3, 1} over one parameter make a 2 by 3 set of circuits. Group {1, 2}
  // is number 5 and gets 0.6; the angle sits in gate 1 because the H comes first.
  AmbrelResultOld result = circuit.apply_params(values.data(), 6, {2, 3, 1});
  EXPECT_DOUBLE_EQ(result.at({1, 2}).gate_operations(false)[1].parameters()[0], 0.6);
  EXPECT_DOUBLE_EQ(result.at({}).gate_operations(false)[1].parameters()[0], 0.1);
  for (const std::vector<size_t>& bad : {std::vector<size_t>{2, 0}, {2, 1}, {0, 3}})
    EXPECT_THROW(result.at(bad), IndexOutOfBoundsException);
  EXPECT_THROW(result.at({0, 0, 0}), std::out_of_range);
  // No expectation value exists before an evaluation over the whole set, so even a valid group
  // index is out of range here.
  EXPECT_THROW(result.expval_at({0, 0}), std::out_of_range);

  const PauliOperator op(std::vector<std::string>{"Z0", "X1 Z0"}, {cd(0.5), cd(-1.0)});
  // Evaluating one group returns its value without storing it, which the following expval_at shows
  // by still throwing. Only the call over all groups fills the stored values.
  const double one = result.expval_pauli_operator(op, {1, 0}, 1, NoiseModel(), 2, "CPU");
  EXPECT_THROW(result.expval_at({1, 0}), std::out_of_range);
  const std::vector<double> all = result.expval_hamiltonian(Hamiltonian(op), 1, NoiseModel(), 2, "CPU");
  ASSERT_EQ(all.size(), 6u);
  for (size_t g = 0; g < 6; ++g) {
    // H on 1 gives <X1> = 1, so <0.5 Z0 - X1 Z0> = -0.5 cos(t).
    EXPECT_NEAR(all[g], -0.5 * std::cos(values[g]), 1e-12);
  }
  // Compared exactly, not within a tolerance: the value stored for group {1, 0} must be the very
  // number that evaluating this group alone returned.
  EXPECT_EQ(result.expval_at({1, 0}), one);
  EXPECT_THROW(result.expval_hamiltonian(Hamiltonian(op), {0, 3}, 1, NoiseModel(), 1, "CPU"),
               IndexOutOfBoundsException);
  // The device name is case-sensitive, so "cpu" is refused.
  EXPECT_THROW(result.expval_hamiltonian(Hamiltonian(op), 1, NoiseModel(), 1, "cpu"), std::invalid_argument);

  AmbrelResultOld empty;
  EXPECT_TRUE(empty.expval_hamiltonian(Hamiltonian(op), 1, NoiseModel(), 1, "CPU").empty());
  std::vector<QCircuit> circuits(2);
  empty.set_data(std::move(circuits), {2});
  // An empty shape leaves the earlier dimensions in place, even though this call passes three
  // circuits.
  empty.set_data(std::vector<QCircuit>(3), {});
  EXPECT_EQ(empty.dims(), std::vector<size_t>{2});
}

TEST(EstimatorResult, PartsAndPrinting) {
  const EstimatorGradientResult result({{cd(1, 2), cd(3, -1)}, {}});
  EXPECT_EQ(result.real_gradients(), (std::vector<std::vector<double>>{{1, 3}, {}}));
  EXPECT_EQ(result.imag_gradients(), (std::vector<std::vector<double>>{{2, -1}, {}}));
  std::ostringstream captured;
  // std::cout is redirected for the whole process, so the saved buffer has to be put back before
  // captured goes out of scope; otherwise later output would write to a destroyed buffer.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  result.show_data("REAL");
  // The mode is matched by case: "REAL" prints real parts alone, while "real" falls back to full
  // complex pairs, here (1,2). Each entry is followed by a comma, the last one too.
  EstimatorGradientResult({{cd(1, 2)}}).show_data("real");
  std::cout.rdbuf(saved);
  EXPECT_EQ(captured.str(),
            "Showing gradients in EstimatorGradientResult\nm_gradients.size():2\n[\n[1,3,]\n[]\n]\n"
            "Showing gradients in EstimatorGradientResult\nm_gradients.size():1\n[\n[(1,2),]\n]\n");
}

}  // namespace
}  // namespace variational_test
