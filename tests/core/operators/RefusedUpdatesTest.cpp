// A refused in-place update leaves both operands as they were, exactly:
// terms, their order, their identity letters and the qubit maximum. Sums are
// held against a map of term texts; quotients against long-double division.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "reference/ErrorAssertions.h"

using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

std::string shown(const Picture& p) {
  std::ostringstream out;
  out << "max " << p.max_qbit_idx << ":";
  for (size_t k = 0; k < p.ids.size(); ++k) out << " [" << p.ids[k] << "] " << p.letters[k] << " " << p.coefs[k];
  return out.str();
}

// Every in-place form of a sum or difference of two operators, on both
// types; `left` is changed in place, `right` read.
using Update = std::function<void(PauliOperator& left, const PauliOperator& right)>;

// The update done on Hamiltonians holding the operators; the left one's
// operator, changed or not, is handed back either way.
Update on_hamiltonian(std::function<void(Hamiltonian&, const Hamiltonian&)> update) {
  return [update](PauliOperator& left, const PauliOperator& right) {
    Hamiltonian h(left);
    const Hamiltonian other(right);
    try {
      update(h, other);
    } catch (...) {
      left = h.paulis();
      throw;
    }
    left = h.paulis();
  };
}

// The same for an update of one Hamiltonian by itself.
std::function<void(PauliOperator&)> on_one_hamiltonian(std::function<void(Hamiltonian&)> update) {
  return [update](PauliOperator& op) {
    Hamiltonian h(op);
    try {
      update(h);
    } catch (...) {
      op = h.paulis();
      throw;
    }
    op = h.paulis();
  };
}

std::vector<std::pair<std::string, Update>> sum_forms(bool subtract) {
  std::vector<std::pair<std::string, Update>> forms;
  if (!subtract) {
    forms.push_back({"+=", [](PauliOperator& l, const PauliOperator& r) { l += r; }});
    forms.push_back({"update_by_add", [](PauliOperator& l, const PauliOperator& r) { l.update_by_add(r); }});
  } else {
    forms.push_back({"-=", [](PauliOperator& l, const PauliOperator& r) { l -= r; }});
    forms.push_back({"update_by_sub", [](PauliOperator& l, const PauliOperator& r) { l.update_by_sub(r); }});
  }
  // A Hamiltonian wraps the operator; its forms go through its own calls.
  if (!subtract) {
    forms.push_back({"Hamiltonian +=", on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l += r; })});
    forms.push_back({"Hamiltonian update_by_add",
                     on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l.update_by_add(r); })});
  } else {
    forms.push_back({"Hamiltonian -=", on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l -= r; })});
    forms.push_back({"Hamiltonian update_by_sub",
                     on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l.update_by_sub(r); })});
  }
  return forms;
}

// The sum by term text, each coefficient added as the operator adds them.
std::map<std::string, cd> text_sum(const PauliOperator& a, const PauliOperator& b, double sign, size_t qubits) {
  std::map<std::string, cd> sum;
  for (const auto& [id, term] : a.terms()) sum[term_letters(term, qubits)] += term.get_coef();
  for (const auto& [id, term] : b.terms()) sum[term_letters(term, qubits)] += sign * term.get_coef();
  std::erase_if(sum, [](const auto& entry) { return entry.second == cd(0, 0); });
  return sum;
}

bool all_finite(const std::map<std::string, cd>& sum) {
  for (const auto& [text, coef] : sum)
    if (!std::isfinite(coef.real()) || !std::isfinite(coef.imag())) return false;
  return true;
}

std::map<std::string, cd> text_map(const PauliOperator& op, size_t qubits) {
  std::map<std::string, cd> map;
  for (const auto& [id, term] : op.terms()) map[term_letters(term, qubits)] = term.get_coef();
  return map;
}

}  // namespace

// The sums that overflow in one term after others have merged, been added
// or cancelled (freeing an id a later term would take) are refused with
// construction's message, every operand exactly as it was.
TEST(RefusedUpdates, SumsThatOverflowLeaveBothOperandsAsTheyWere) {
  const double big = 1.5e308;
  const std::string z1_refused = "PauliOperator: the term \"Z1 \" has the coefficient (" +
                                 std::to_string(big + big) + ",0.000000), not a finite number";
  struct Case {
    std::string name;
    PauliOperator left, right;
    bool subtract;
  };
  const std::vector<Case> cases{
      {"merge, new term, then overflow",
       from_texts({{"X0", 1}, {"Z1", big}}), from_texts({{"X0", 1}, {"Y2", 3}, {"Z1", big}}), false},
      {"overflow first", from_texts({{"Z1", big}, {"X0", 1}}), from_texts({{"Z1", big}, {"X0", 1}, {"Y2", 3}}), false},
      {"a cancelled term's id taken by a new one, then overflow",
       from_texts({{"X0", 1}, {"Z1", big}, {"Y1", 2}}), from_texts({{"X0", 1}, {"Y2", 3}, {"Z1", -big}}), true},
      {"a term wider than every stored key, then overflow",
       from_texts({{"X0", 1}, {"Z1", big}}), from_texts({{"X70", 1}, {"Z1", big}}), false},
  };
  for (const Case& c : cases) {
    for (const auto& [form, update] : sum_forms(c.subtract)) {
      // Without the table of terms, a sum with no coefficient past half the
      // largest double keeps no undo log: these take the logged road.
      for (const bool table : {false, true}) {
        SCOPED_TRACE(c.name + ", " + form + (table ? ", table built" : ", no table"));
        PauliOperator left(c.left);
        if (table) left.terms();
        const Picture before = picture(c.left), right_before = picture(c.right);
        EXPECT_EQ(reference::error_text_of<std::invalid_argument>([&] { update(left, c.right); }), z1_refused);
        EXPECT_EQ(picture(left), before) << shown(picture(left)) << "\nwas " << shown(before);
        EXPECT_EQ(picture(c.right), right_before);
      }
    }
  }
}

// An operator added to or taken from itself reads its own terms before they
// change: doubled, emptied, or refused whole when a doubled term overflows.
TEST(RefusedUpdates, AnOperatorWithItself) {
  const PauliOperator finite = from_texts({{"X0", cd(1, 2)}, {"Z1 Y3", 0.25}});
  const PauliOperator huge = from_texts({{"X0", 1}, {"Z1", 1e308}});
  struct Case {
    std::string name;
    std::function<void(PauliOperator&)> update;
    double factor;  // of each coefficient
  };
  const std::vector<Case> cases{
      {"a += a", [](PauliOperator& a) { a += a; }, 2},
      {"a -= a", [](PauliOperator& a) { a -= a; }, 0},
      {"a.update_by_add(a)", [](PauliOperator& a) { a.update_by_add(a); }, 2},
      {"a.update_by_sub(a)", [](PauliOperator& a) { a.update_by_sub(a); }, 0},
      {"h += h", on_one_hamiltonian([](Hamiltonian& h) { h += h; }), 2},
      {"h -= h", on_one_hamiltonian([](Hamiltonian& h) { h -= h; }), 0},
      {"h.update_by_add(h)", on_one_hamiltonian([](Hamiltonian& h) { h.update_by_add(h); }), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauliOperator a(finite);
    c.update(a);
    std::map<std::string, cd> expected;
    for (const auto& [text, coef] : text_map(finite, 4))
      if (c.factor != 0) expected[text] = c.factor * coef;
    EXPECT_EQ(text_map(a, 4), expected);

    PauliOperator b(huge);
    const Picture before = picture(b);
    if (c.factor == 2) {
      EXPECT_THROW(c.update(b), std::invalid_argument);
      EXPECT_EQ(picture(b), before);
    } else {
      c.update(b);
      EXPECT_TRUE(b.terms().empty());
    }
  }
  // (X0 + 1e308 Z1)^2 = (1 + 1e616) I: refused, the operator unchanged.
  PauliOperator b(huge);
  const Picture before = picture(b);
  EXPECT_THROW(b *= b, std::invalid_argument);
  EXPECT_EQ(picture(b), before);
}

// Random operators with coefficients near the largest double: each sum is
// either the sum the text map gives, or refused with every operand unchanged.
TEST(RefusedUpdates, RandomSumsAreWholeOrRefused) {
  std::mt19937_64 engine(109);
  const size_t qubits = 2;
  const auto random_operator = [&] {
    // Distinct texts: like terms given together would merge, and overflow,
    // while the operator is built.
    std::map<std::string, cd> terms;
    const size_t count = 1 + engine() % 8;
    for (size_t t = 0; t < count; ++t) {
      std::string text;
      for (size_t q = 0; q < qubits; ++q)
        if (engine() % 2) text += std::string(1, "XYZ"[engine() % 3]) + std::to_string(q) + " ";
      if (text.empty()) text = "I0";
      const double sign = engine() % 2 ? 1.0 : -1.0;
      const double size = engine() % 2 == 0 ? 1e308 : double(engine() % 5);
      terms[text] = engine() % 4 == 0 ? cd(0, sign * size) : cd(sign * size, 0);
    }
    return from_texts({terms.begin(), terms.end()});
  };
  size_t refusals = 0, sums = 0;
  for (int round = 0; round < 300; ++round) {
    const PauliOperator a = random_operator(), b = random_operator();
    for (const bool subtract : {false, true}) {
      const auto expected = text_sum(a, b, subtract ? -1.0 : 1.0, qubits);
      for (const auto& [form, update] : sum_forms(subtract)) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + form);
        PauliOperator left(a);
        // With the table of terms built in every other round.
        if (round % 2 == 0) left.terms();
        const Picture before = picture(a), right_before = picture(b);
        if (all_finite(expected)) {
          update(left, b);
          EXPECT_EQ(text_map(left, qubits), expected);
          ++sums;
        } else {
          EXPECT_THROW(update(left, b), std::invalid_argument);
          EXPECT_EQ(picture(left), before) << shown(picture(left)) << "\nwas " << shown(before);
          ++refusals;
        }
        EXPECT_EQ(picture(b), right_before);
      }
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(refusals, 150u);
  EXPECT_GT(sums, 150u);
}

// A term added or taken one at a time is refused whole as well.
TEST(RefusedUpdates, OneTermFormsLeaveTheOperatorAsItWas) {
  const PauliOperator a = from_texts({{"X0", 1}, {"Z1", 1.5e308}});
  const PauliTerm z1 = PauliOperator(std::vector<std::string>{"Z1"}, std::vector<cd>{1.5e308}).terms().begin()->second;
  const std::vector<std::pair<std::string, std::function<void(PauliOperator&)>>> forms{
      {"update_by_add(term)", [&](PauliOperator& op) { op.update_by_add(z1); }},
      {"update_by_sub(-term)", [&](PauliOperator& op) { op.update_by_sub(z1 * cd(-1, 0)); }},
      {"push_back", [&](PauliOperator& op) { op.push_back(z1); }},
      {"update_by_multiply", [](PauliOperator& op) { op.update_by_multiply(2.0); }},
      {"*= scalar", [](PauliOperator& op) { op *= cd(0, 2); }},
      {"update_by_divide", [](PauliOperator& op) { op.update_by_divide(0.5); }},
  };
  for (const auto& [form, update] : forms) {
    SCOPED_TRACE(form);
    PauliOperator op(a);
    const Picture before = picture(op);
    EXPECT_THROW(update(op), std::invalid_argument);
    EXPECT_EQ(picture(op), before);
  }
}

// Products and tensor products are made apart and only then taken: a refused
// one leaves the operator as it was, its terms below the maximum included.
TEST(RefusedUpdates, ProductsLeaveTheOperatorAsItWas) {
  // The last term lies below the maximum, and its products overflow.
  PauliOperator a = from_texts({{"X0", 1}, {"Z3", 1}});
  a.push_back(PauliOperator(std::vector<std::string>{"Y1"}, std::vector<cd>{1e200}).terms().begin()->second);
  const PauliOperator b = from_texts({{"Z0", 1e200}});
  const std::vector<std::pair<std::string, std::function<void(PauliOperator&)>>> forms{
      {"*=", [&](PauliOperator& op) { op *= b; }},
      {"^=", [&](PauliOperator& op) { op ^= b; }},
      {"^", [&](PauliOperator& op) { (void)(op ^ b); }},
      {"Hamiltonian *=", [&](PauliOperator& op) { on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l *= r; })(op, b); }},
      {"Hamiltonian ^=", [&](PauliOperator& op) { on_hamiltonian([](Hamiltonian& l, const Hamiltonian& r) { l ^= r; })(op, b); }},
  };
  for (const auto& [form, update] : forms) {
    SCOPED_TRACE(form);
    PauliOperator op(a);
    const Picture before = picture(op);
    EXPECT_THROW(update(op), std::invalid_argument);
    EXPECT_EQ(picture(op), before) << shown(picture(op)) << "\nwas " << shown(before);
  }
}

// Each coefficient is divided by the divisor, as long-double division gives
// it: a divisor whose reciprocal overflows still gives finite quotients.
// A refusal names the divisor given, or the term whose quotient overflows.
TEST(RefusedUpdates, DivisionDividesEachCoefficient) {
  using ld = long double;
  const auto quotient = [](cd c, cd d) {
    const ld a = c.real(), b = c.imag(), x = d.real(), y = d.imag();
    const ld norm = x * x + y * y;
    return std::complex<ld>((a * x + b * y) / norm, (b * x - a * y) / norm);
  };
  struct Case {
    std::vector<std::pair<std::string, cd>> terms;
    cd divisor;
  };
  const std::vector<Case> finite_cases{
      {{{"X0", 1e-10}}, cd(1e-310, 0)},
      {{{"X0", 1e-10}}, cd(5e-309, 0)},
      {{{"X0", 1e-10}, {"Z1 Y2", cd(-3e-12, 2e-11)}}, cd(1e-310, 1e-310)},
      {{{"X0", cd(0, 1e-10)}}, cd(0, -2e-310)},
      {{{"X0", 1e300}, {"Y1", 0.5}}, cd(1e-8, 0)},
      {{{"X0", cd(2, 4)}, {"Z0 Z1", cd(-1, 0.5)}}, cd(0.5, -1.5)},
      {{{"X0", 1e300}}, cd(3e300, 4e300)},
  };
  for (const Case& c : finite_cases) {
    const PauliOperator op = from_texts(c.terms);
    const std::vector<std::pair<std::string, std::function<PauliOperator()>>> forms{
        {"/", [&] { return op / c.divisor; }},
        {"update_by_divide", [&] { return PauliOperator(op).update_by_divide(c.divisor); }},
        {"Hamiltonian /", [&] { return (Hamiltonian(op) / c.divisor).paulis(); }},
        {"Hamiltonian update_by_divide", [&] {
           Hamiltonian h(op);
           return h.update_by_divide(c.divisor).paulis();
         }},
    };
    for (const auto& [form, divide] : forms) {
      SCOPED_TRACE(form + " by (" + std::to_string(c.divisor.real()) + "," + std::to_string(c.divisor.imag()) +
                   ")");
      const PauliOperator result = divide();
      const auto got = text_map(result, 3);
      const auto given = text_map(op, 3);
      ASSERT_EQ(got.size(), given.size());
      for (const auto& [text, coef] : given) {
        const std::complex<ld> want = quotient(coef, c.divisor);
        const cd have = got.at(text);
        EXPECT_LE(std::abs(std::complex<ld>(have.real(), have.imag()) - want), 1e-15L * std::abs(want)) << text;
      }
    }
  }

  // A quotient that underflows to zero drops its term, as a product does.
  const auto underflow = text_map(from_texts({{"X0", 1e-300}, {"Y0", 1}}) / 1e300, 1);
  ASSERT_EQ(underflow.size(), 1u);
  EXPECT_NEAR(underflow.at("Y").real() / 1e-300, 1.0, 1e-15);

  struct Refusal {
    cd divisor;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto named = [](cd s) {
    return "PauliOperator: the scalar (" + std::to_string(s.real()) + "," + std::to_string(s.imag()) +
           ") is not a finite number";
  };
  const std::vector<Refusal> refusals{
      {cd(inf, 0), named(cd(inf, 0))},
      {cd(1, -inf), named(cd(1, -inf))},
      {cd(nan, 0), named(cd(nan, 0))},
      {cd(1e-300, 0), "PauliOperator: the term \"X0 \" has the coefficient (inf,0.000000), not a finite number"},
  };
  const PauliOperator op = from_texts({{"Y1", 0.5}, {"X0", 1e10}});
  for (const Refusal& r : refusals) {
    PauliOperator target(op);
    Hamiltonian h(op);
    const Picture before = picture(op);
    EXPECT_EQ(reference::error_text_of<std::invalid_argument>([&] { target.update_by_divide(r.divisor); }), r.message);
    EXPECT_EQ(reference::error_text_of<std::invalid_argument>([&] { (void)(op / r.divisor); }), r.message);
    EXPECT_EQ(reference::error_text_of<std::invalid_argument>([&] { h.update_by_divide(r.divisor); }), r.message);
    EXPECT_EQ(picture(target), before);
    EXPECT_EQ(picture(h.paulis()), before);
  }
}
