// Products and quotients whose parts are finite doubles, though a step of
// plain complex arithmetic on the way overflows: every route of the operator
// algebra keeps them, each part within one unit in the last place of the
// exact value rounded. The exact values below are those of exact fractions
// (tests/python/test_coefficient_table.py recomputes each row from this
// file). A quotient or product that does overflow is refused as before, the
// operator left as it was.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "reference/ErrorAssertions.h"

using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

namespace {

// x, y and the exact x / y (or x * y) rounded part by part to the nearest double.
struct Row {
  cd x, y, exact;
};

// clang-format off
const Row kQuotients[] = {
    {{1.2e+308, 1.2e+308}, {1.0, 1.0}, {1.2e+308, 0.0}},
    {{-1.540155828921103e+308, 4.827002489456565e+307}, {-0.9904681184189355, 0.6605456964400536}, {1.3012479606415053e+308, 3.804599910383969e+307}},
    {{1.4640245128003292e+308, -9.394615625765386e+307}, {-3.706578604906169e+85, 6.288058410621962e+85}, {-2.1272993117919478e+222, -1.0742971155090572e+222}},
    {{6.54369989797318e+307, -1.4271680413259375e+308}, {4.167404067785521, -3.8280737182280644}, {2.557766785495924e+307, -1.0750962785153028e+307}},
    {{1.7264140537419485e+308, -1.373201056800072e+308}, {-1.0051136890692804, -0.4738325815204263}, {-8.783613596348111e+307, 1.7802934203399219e+308}},
    {{7.084423452230873e+307, -1.5639931146402338e+308}, {60.447606391327156, 44.13865635830063}, {-4.678379723580488e+305, -2.245739410952495e+306}},
};

const Row kProducts[] = {
    {{-1.3599412311746147e+308, 2.780996740050604e+307}, {-1.4649273592205874, 0.7212824618808802}, {1.7916266989651824e+308, -1.3882975802752806e+308}},
    {{-2.15882353124516e+307, -1.2120977214045541e+308}, {-1.0541837135610903, -1.4968646927123759}, {-1.58676662257849e+308, 1.600920349320942e+308}},
    {{1.3511546291214053e+308, 6.592227514975654e+307}, {0.2742144498922119, -1.3345743935715877}, {1.2502879271522984e+308, -1.622447965622808e+308}},
    {{1.4e+154, 5e+153}, {1.4e+154, 5e+153}, {1.7099999999999999e+308, 1.4e+308}},
};
// clang-format on

// Distance in units in the last place between two finite doubles.
uint64_t ulps(double a, double b) {
  const auto ordered = [](double v) {
    const int64_t bits = std::bit_cast<int64_t>(v);
    return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
  };
  const int64_t d = ordered(a) - ordered(b);
  return uint64_t(d < 0 ? -d : d);
}

void expect_within_one_ulp(cd have, cd want) {
  ASSERT_TRUE(std::isfinite(have.real()) && std::isfinite(have.imag())) << have;
  EXPECT_LE(ulps(have.real(), want.real()), 1u) << have << " for " << want;
  EXPECT_LE(ulps(have.imag(), want.imag()), 1u) << have << " for " << want;
}

PauliOperator one_term(const std::string& text, cd coef) { return PauliOperator({text}, {coef}); }

// The coefficient of the one term of an operator.
cd only_coef(const PauliOperator& op) {
  EXPECT_EQ(op.terms().size(), 1u);
  return op.terms().empty() ? cd(0, 0) : op.terms().begin()->second.get_coef();
}

using Route = std::function<cd(cd x, cd y)>;

std::vector<std::pair<std::string, Route>> quotient_routes() {
  return {
      {"a / z", [](cd x, cd y) { return only_coef(one_term("X0", x) / y); }},
      {"update_by_divide", [](cd x, cd y) { return only_coef(one_term("X0", x).update_by_divide(y)); }},
      {"Hamiltonian / z", [](cd x, cd y) { return only_coef((Hamiltonian(one_term("X0", x)) / y).paulis()); }},
      {"Hamiltonian update_by_divide", [](cd x, cd y) {
         Hamiltonian h(one_term("X0", x));
         return only_coef(h.update_by_divide(y).paulis());
       }},
  };
}

// Every route that multiplies two coefficients. X0 times Y0 is i Z0, so that
// route's coefficient is turned back by -i, exactly.
std::vector<std::pair<std::string, Route>> product_routes() {
  const auto term = [](const std::string& text, cd coef) { return PauliTerm(text, coef); };
  return {
      {"a * z", [](cd x, cd y) { return only_coef(one_term("X0", x) * y); }},
      {"z * a", [](cd x, cd y) { return only_coef(y * one_term("X0", x)); }},
      {"a *= z", [](cd x, cd y) { return only_coef(one_term("X0", x) *= y); }},
      {"update_by_multiply(z)", [](cd x, cd y) { return only_coef(one_term("X0", x).update_by_multiply(y)); }},
      {"Hamiltonian * z", [](cd x, cd y) { return only_coef((Hamiltonian(one_term("X0", x)) * y).paulis()); }},
      {"Hamiltonian *= z", [](cd x, cd y) {
         Hamiltonian h(one_term("X0", x));
         return only_coef((h *= y).paulis());
       }},
      {"a * b, other qubits", [](cd x, cd y) { return only_coef(one_term("X0", x) * one_term("Z1", y)); }},
      {"a * b, one qubit", [](cd x, cd y) {
         return only_coef(one_term("X0", x) * one_term("Y0", y)) * cd(0, -1);
       }},
      {"a *= b", [](cd x, cd y) {
         PauliOperator a = one_term("X0", x);
         return only_coef(a *= one_term("Z1", y));
       }},
      {"Hamiltonian * Hamiltonian", [](cd x, cd y) {
         return only_coef((Hamiltonian(one_term("X0", x)) * Hamiltonian(one_term("Z1", y))).paulis());
       }},
      {"a ^ b", [](cd x, cd y) {
         PauliOperator a = one_term("X0", x);
         return only_coef(a ^ one_term("Z0", y));
       }},
      {"a ^= b", [](cd x, cd y) {
         PauliOperator a = one_term("X0", x);
         return only_coef(a ^= one_term("Z0", y));
       }},
      {"Hamiltonian ^ Hamiltonian", [](cd x, cd y) {
         Hamiltonian a(one_term("X0", x));
         return only_coef((a ^ Hamiltonian(one_term("Z0", y))).paulis());
       }},
      {"term * z", [term](cd x, cd y) { return (term("X0", x) * y).get_coef(); }},
      {"term update_by_multiply(z)", [term](cd x, cd y) { return term("X0", x).update_by_multiply(y).get_coef(); }},
      {"term * term", [term](cd x, cd y) { return (term("X0", x) * term("Z1", y)).get_coef(); }},
      {"term * term, one qubit", [term](cd x, cd y) { return (term("X0", x) * term("Y0", y)).get_coef() * cd(0, -1); }},
      {"term update_by_multiply(term)", [term](cd x, cd y) {
         PauliTerm t = term("X0", x);
         return t.update_by_multiply(term("Z1", y)).get_coef();
       }},
      {"term ^ term", [term](cd x, cd y) { return (term("X0", x) ^ term("Z0", y)).get_coef(); }},
      {"term update_by_tensor(term)", [term](cd x, cd y) {
         PauliTerm t = term("X0", x);
         return t.update_by_tensor(term("Z0", y)).get_coef();
       }},
  };
}

// Routes that multiply a coefficient by itself: rows whose x is their y.
std::vector<std::pair<std::string, Route>> square_routes() {
  return {
      {"a ^ 2", [](cd x, cd) { return only_coef(one_term("X0", x) ^ 2ul); }},
      {"a ^= 2", [](cd x, cd) {
         PauliOperator a = one_term("X0", x);
         return only_coef(a ^= 2ul);
       }},
      {"Hamiltonian ^ 2", [](cd x, cd) { return only_coef((Hamiltonian(one_term("X0", x)) ^ size_t{2}).paulis()); }},
      {"term ^ 1", [](cd x, cd) { return (PauliTerm("X0", x) ^ size_t{1}).get_coef(); }},
      {"a * a", [](cd x, cd) { return only_coef(one_term("X0", x) * one_term("X0", x)); }},
  };
}

std::string shown(const Row& row) {
  std::ostringstream out;
  out.precision(17);
  out << row.x << " and " << row.y;
  return out.str();
}

}  // namespace

TEST(EdgeOfRangeCoefficients, QuotientsWithFinitePartsAreKept) {
  for (const Row& row : kQuotients) {
    for (const auto& [name, route] : quotient_routes()) {
      SCOPED_TRACE(name + ": " + shown(row));
      expect_within_one_ulp(route(row.x, row.y), row.exact);
    }
  }
}

TEST(EdgeOfRangeCoefficients, ProductsWithFinitePartsAreKept) {
  for (const Row& row : kProducts) {
    for (const auto& [name, route] : product_routes()) {
      SCOPED_TRACE(name + ": " + shown(row));
      expect_within_one_ulp(route(row.x, row.y), row.exact);
    }
    if (row.x != row.y) continue;
    for (const auto& [name, route] : square_routes()) {
      SCOPED_TRACE(name + ": " + shown(row));
      expect_within_one_ulp(route(row.x, row.y), row.exact);
    }
  }
}

// A result past the largest double is refused with the text plain complex
// arithmetic gives it, and the operator stays as it was, bit for bit.
TEST(EdgeOfRangeCoefficients, OverflowingResultsAreStillRefused) {
  const auto refusal = [](cd coef) {
    return "PauliOperator: the term \"X0 \" has the coefficient (" + std::to_string(coef.real()) + "," +
           std::to_string(coef.imag()) + "), not a finite number";
  };
  struct Case {
    std::string name;
    cd x, y;
    cd plain;  // what std::complex gives
    std::function<void(PauliOperator&, cd)> update;
  };
  const cd big(1.7e308, 1.7e308), huge(1.7e308, 1e308);
  const std::vector<Case> cases{
      // (3.4e308, 0) and (2.05e308, 2.55e308) exactly.
      {"update_by_divide", big, cd(0.5, 0.5), big / cd(0.5, 0.5), [](PauliOperator& a, cd y) { a.update_by_divide(y); }},
      {"update_by_multiply", huge, cd(1.5, 0.5), cd(1.5, 0.5) * huge,
       [](PauliOperator& a, cd y) { a.update_by_multiply(y); }},
      {"*= operator", huge, cd(1.5, 0.5), cd(1.5, 0.5) * huge, [](PauliOperator& a, cd y) { a *= one_term("I0", y); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(std::isfinite(c.plain.real()) && std::isfinite(c.plain.imag()));
    PauliOperator a = one_term("X0", c.x);
    EXPECT_EQ(reference::error_text_of<std::invalid_argument>([&] { c.update(a, c.y); }), refusal(c.plain));
    ASSERT_EQ(a.terms().size(), 1u);
    EXPECT_EQ(a.terms().begin()->second.paulis_str("", false, false), "X0 ");
    EXPECT_EQ(std::bit_cast<uint64_t>(only_coef(a).real()), std::bit_cast<uint64_t>(c.x.real()));
    EXPECT_EQ(std::bit_cast<uint64_t>(only_coef(a).imag()), std::bit_cast<uint64_t>(c.x.imag()));
    EXPECT_EQ(a.max_qbit_idx(), 0u);
  }
}

// A matrix's decomposition sums two elements, or the diagonal, before taking
// its 1 / N share: elements near the largest double give finite terms.
TEST(EdgeOfRangeCoefficients, MatrixDecompositionSumsNearTheLargestDouble) {
  const double big = 1.5e308;
  struct Case {
    std::string name;
    Eigen::MatrixXcd matrix;
    std::vector<std::pair<std::string, cd>> terms;  // letters on qubits 0, 1, ... and the coefficient
  };
  Eigen::MatrixXcd x(2, 2), diagonal = Eigen::MatrixXcd::Identity(4, 4) * big, xy(2, 2), swap_like(4, 4);
  x << 0, big, big, 0;
  xy << 0, cd(big, big), cd(big, -big), 0;  // big (X0 - Y0) ... as (a |0><1| + conj(a) |1><0|)
  swap_like.setZero();
  swap_like(0, 3) = swap_like(3, 0) = big;
  swap_like(1, 2) = swap_like(2, 1) = -big;
  const std::vector<Case> cases{
      {"X", x, {{"X", big}}},
      {"diagonal", diagonal, {{"II", big}}},
      {"X and Y", xy, {{"X", big}, {"Y", -big}}},
      {"XX and YY", swap_like, {{"XX", 0}, {"YY", -big}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t qubits = size_t(std::countr_zero(size_t(c.matrix.rows())));
    for (const bool real : {false, true}) {
      if (real && c.matrix.imag().cwiseAbs().maxCoeff() != 0) continue;
      const PauliOperator op = real ? PauliOperator(Eigen::MatrixXd(c.matrix.real())) : PauliOperator(c.matrix);
      std::map<std::string, cd> got, want;
      for (const auto& [id, term] : op.terms()) got[term.paulis_str("", true, false)] = term.get_coef();
      for (const auto& [letters, coef] : c.terms)
        if (coef != cd(0, 0)) want[letters + std::string(qubits - letters.size(), 'I')] = coef;
      EXPECT_EQ(got, want) << (real ? "real" : "complex");
    }
  }
}
