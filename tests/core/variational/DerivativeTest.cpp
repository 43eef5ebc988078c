// Derivative circuits: the weighted sum of the terms' operators equals the
// derivative of the gate's (or template's) operator, taken as central
// differences of the matrices of the evaluated gates.

#include <gtest/gtest.h>

#include <functional>

#include "core/variational/VariationalTestSupport.h"

namespace variational_test {
namespace {

using VQCParamSystem::ParamPlaceholder;

// Each derivative is checked by matrices. A case builds a gate from an expression, gradient_lookup
// or derive_circuit appends weighted templates to a list of terms, and terms_matrix sums them at
// one bound value. That sum has to equal the central difference of template_matrix on the
// undifferentiated template. The worked lists below pin what a matrix sum cannot show: how many
// terms there are, their order, their weights and where the extra gates go.
struct DerivativeCase {
  const char* name;
  size_t qubits;
  std::function<VariationalRozudavGate(const ParamExpression&)> make;
};

// Matrix of the template for the value theta of element 0.
Matrix template_matrix(AmbrelTemplate& circuit, Parameter& parameter, double theta, size_t n) {
  // One number is enough because the Parameters passed in have the shape {1}. It is declared
  // before the binding, so it outlives it.
  const double values[1] = {theta};
  ParameterBinding binding(parameter, values);
  // The gates are evaluated and multiplied out while the binding still holds; it ends as the
  // function returns.
  return gates_matrix(evaluated_gates(circuit), n);
}

Matrix terms_matrix(DerivativeTerms& terms, Parameter& parameter, double theta, size_t n) {
  // n qubits need a matrix of 2^n rows, so 3 qubits give 8 x 8.
  Matrix sum = Matrix::Zero(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (auto& [weight, circuit] : terms) sum += weight * template_matrix(circuit, parameter, theta, n);
  return sum;
}

// Works on its own copy, so a freshly made gate can be passed straight in and comes back daggered.
VariationalRozudavGate daggered(VariationalRozudavGate gate) {
  gate.dagger_in_place();
  return gate;
}

TEST(Derivative, TermsSumToTheGateDerivative) {
  const std::vector<DerivativeCase> cases = {
      {"RX", 2, [](auto& e) { return VG::RX(1, e); }},
      {"RY", 2, [](auto& e) { return VG::RY(1, e); }},
      {"RZ", 2, [](auto& e) { return VG::RZ(0, e); }},
      {"CRX", 3, [](auto& e) { return VG::CRX(2, 0, e); }},
      {"CRY", 3, [](auto& e) { return VG::CRY(0, 1, e); }},
      {"CRZ", 3, [](auto& e) { return VG::CRZ(1, 2, e); }},
      {"RX dagger", 2, [](auto& e) { return daggered(VG::RX(0, e)); }},
      {"RY dagger", 2, [](auto& e) { return daggered(VG::RY(1, e)); }},
      {"RZ dagger", 2, [](auto& e) { return daggered(VG::RZ(1, e)); }},
      {"CRX dagger", 3, [](auto& e) { return daggered(VG::CRX(0, 2, e)); }},
      {"CRY dagger", 3, [](auto& e) { return daggered(VG::CRY(2, 1, e)); }},
      {"CRZ dagger", 3, [](auto& e) { return daggered(VG::CRZ(0, 1, e)); }},
      {"RX added control", 3,
       [](auto& e) { return VariationalRozudavGate(QGate(RX, {1}, {0.0}).control(2), {e}, RX); }},
      {"RZ two added controls", 3,
       [](auto& e) { return daggered(VariationalRozudavGate(QGate(RZ, {0}, {0.0}).control({2, 1}), {e}, RZ)); }},
      {"CRY added control", 3,
       [](auto& e) { return VariationalRozudavGate(QGate(RY, {0}, {0.0}).control({2, 1}), {e}, kVariationalCRY); }},
  };
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({1});
  // A slope and an offset keep the angle apart from the element: x = 0.3 gives the angle 0.7, and
  // x = -2.1 gives -2.9.
  const ParamExpression e = ParamExpression(ParamPlaceholder{parameter, 0}) * 1.5 + 0.25;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AmbrelTemplate single;
    single.append(c.make(e));
    // A new list for each case, so terms of an earlier gate cannot enter this sum.
    DerivativeTerms terms;
    gradient_lookup(single.vqgates()[0], terms);
    for (double x : {0.3, -2.1}) {
      // The truncation error of order h^2 = 1e-12 and the rounding error of about 1e-16 / h =
      // 1e-10 both stay well below the 1e-7 allowed.
      const double h = 1e-6;
      // The terms differentiate with respect to the gate's angle e = 1.5 x + 0.25.
      const Matrix numeric = (template_matrix(single, *parameter, x + h, c.qubits) -
                              template_matrix(single, *parameter, x - h, c.qubits)) /
                             (2 * h * 1.5);
      // The norm covers the whole matrix, so phases count, and so does the block where a control
      // is 0, whose derivative must vanish.
      EXPECT_LT((terms_matrix(terms, *parameter, x, c.qubits) - numeric).norm(), 1e-7);
    }
  }
}

TEST(Derivative, TemplateTermsCarryTheFixedGatesAround) {
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({1});
  const ParamExpression e(ParamPlaceholder{parameter, 0});
  AmbrelTemplate circuit;
  circuit.append(create_gate("H", {0}, {}));
  circuit.append(create_gate("CNOT", {0, 2}, {}));
  // The only gate with a variable stands between fixed gates on both sides, so a term that lost or
  // moved one of them would give another matrix.
  circuit.append(VG::CRY(1, 2, e));
  circuit.append(create_gate("T", {2}, {}));
  circuit.append(create_gate("CNOT", {2, 1}, {}));
  DerivativeTerms terms;
  derive_circuit(circuit, terms);
  ASSERT_EQ(terms.size(), 2u);
  // The template has five gates. The first term adds one gate to them and the second adds two.
  EXPECT_EQ(terms[0].second.size(), 6u);
  EXPECT_EQ(terms[1].second.size(), 7u);  // each term its own template
  const double x = 0.9, h = 1e-6;
  // The angle is the element itself here, so the difference needs no division by a slope.
  const Matrix numeric =
      (template_matrix(circuit, *parameter, x + h, 3) - template_matrix(circuit, *parameter, x - h, 3)) / (2 * h);
  EXPECT_LT((terms_matrix(terms, *parameter, x, 3) - numeric).norm(), 1e-7);
}

TEST(Derivative, WorkedTermLists) {
  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({2});
  const ParamExpression a(ParamPlaceholder{parameter, 0});
  const ParamExpression b(ParamPlaceholder{parameter, 1});
  // Lists the names of the fixed gates in order. Controls do not show: a CRX appears as RX.
  const auto names = [](AmbrelTemplate& t) {
    std::string text;
    for (const auto& gate : t.vqgates()) text += gate.fixed_gate().name() + " ";
    return text;
  };

  AmbrelTemplate fixed_only;
  fixed_only.append(create_gate("H", {0}, {}));
  DerivativeTerms none;
  derive_circuit(fixed_only, none);
  // Without a variational gate there is no term at all, not one term of weight zero.
  EXPECT_TRUE(none.empty());

  AmbrelTemplate one;
  one.append(create_gate("H", {0}, {}));
  one.append(VG::RY(1, a));
  one.append(create_gate("CNOT", {0, 1}, {}));
  DerivativeTerms terms;
  derive_circuit(one, terms);
  ASSERT_EQ(terms.size(), 1u);
  // d RY(a)/da = -i/2 Y RY(a), hence the weight -0.5i and the Y directly after its RY.
  EXPECT_EQ(terms[0].first, cd(0, -0.5));
  EXPECT_EQ(names(terms[0].second), "H RY Y CNOT ");

  AmbrelTemplate two;
  two.append(VG::RX(0, a));
  two.append(VG::RZ(1, b));
  DerivativeTerms product;
  derive_circuit(two, product);
  ASSERT_EQ(product.size(), 1u);
  // With two variational gates the result is the mixed derivative by both angles, so the weights
  // multiply: (-i/2) * (-i/2) = -1/4.
  EXPECT_EQ(product[0].first, cd(-0.25, 0));
  EXPECT_EQ(names(product[0].second), "RX X RZ Z ");

  AmbrelTemplate controlled;
  controlled.append(VG::CRX(0, 1, a));
  controlled.append(VG::RY(2, b));
  DerivativeTerms pair;
  derive_circuit(controlled, pair);
  derive_circuit(controlled, pair);  // appends, never clears
  // CRX has two terms and RY one, which makes 2 * 1 = 2 a call and 4 after two calls.
  ASSERT_EQ(pair.size(), 4u);
  // The projector on control 1 is (I - Z)/2, which splits the CRX weight -i/2 into -i/4 and +i/4.
  // Times -i/2 from RY they give -1/8 and +1/8, the second term carrying the Z.
  EXPECT_EQ(pair[0].first, cd(-0.125, 0));
  EXPECT_EQ(pair[1].first, cd(0.125, 0));
  EXPECT_EQ(names(pair[1].second), "Z RX X RY Y ");

  AmbrelTemplate u3;
  u3.append(VG::U3(0, 0.1, 0.2, a));
  DerivativeTerms refused;
  reference::expect_error<std::runtime_error>([&] { derive_circuit(u3, refused); },
                                              "Cannot implement gradient for GateType:U3");
  AmbrelTemplate number_first;
  // The variable comes second here. The derivation needs an expression as the first parameter and
  // finds the number 0.5.
  number_first.append(VariationalRozudavGate(QGate(RX, {0}, {0.0}), {0.5, a}, RX));
  reference::expect_error<std::bad_variant_access>([&] { derive_circuit(number_first, refused); }, "Unexpected index");
  // Both failing calls were given this list, and neither left a partial term in it.
  EXPECT_TRUE(refused.empty());
}

TEST(Derivative, ProductOfListsInOdometerOrder) {
  const std::vector<std::vector<int>> lists = {{1, 2}, {3}, {4, 5, 6}};
  std::vector<std::vector<int>> out;
  std::vector<int> prefix;
  // The last list turns fastest, so 2 * 1 * 3 = 6 rows come out and the first list moves on to 2
  // only at the fourth row.
  itertools_product_(lists, 0, out, prefix);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(out[1], (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(out[5], (std::vector<int>{2, 3, 6}));
  // The prefix is scratch space of the recursion and has to come back as it went in.
  EXPECT_TRUE(prefix.empty());
}

}  // namespace
}  // namespace variational_test
