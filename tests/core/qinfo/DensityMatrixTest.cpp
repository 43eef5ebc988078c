/*
 * Checks DensityMatrix against plain Eigen arithmetic: construction, validity, purity, evolution,
 * tensor products and equality. Reference states come from random_density, and expected results
 * are formed as dense products or written out by hand. Whether a validity check decomposed the
 * matrix is read indirectly, by counting the cancellation checkpoints reached during the call.
 * Refusals are often compared as whole message texts, so a change of wording or whitespace in the
 * library fails here. The width refusals are shared with StateVector through one template.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/Unitary.h"
#include "core/circuits/CircuitTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3;
using namespace Korvo3::RozudavInformation;
using reference::cd;
using Dense = Eigen::MatrixXcd;
using Qubits = std::vector<size_t>;
using Rows = DensityMatrix::Rows;

namespace {

// Compared with == against the whole text, tabs and newlines included. The Dense, Rows and
// ElementMap constructors share this one refusal.
const char* const kInvalid =
    "\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Problem> The density matrix is invalid\n";

// A random mixed state: U diag(p) U^dagger.
Dense random_density(Eigen::Index dim, uint64_t seed) {
  // The eigenvalues are 1..dim over their sum, so dim 4 gives 0.1, 0.2, 0.3, 0.4: all positive
  // with trace 1, hence valid, and far enough from zero that rounding cannot make one negative.
  const Dense u = reference::random_unitary(dim, seed);
  Eigen::VectorXd p = Eigen::VectorXd::LinSpaced(dim, 1, double(dim));
  p /= p.sum();
  return u * p.cast<cd>().asDiagonal() * u.adjoint();
}

// Global because the scope takes a plain function pointer, which cannot carry a counter of its
// own. Returning false lets the polled call run to its end.
int g_polls = 0;
bool counting_poll() {
  ++g_polls;
  return false;
}

// The checkpoints `call` reaches in a scope that polls at every one: none
// for a call that decomposes nothing.
template <class Call>
int polls_of(const Call& call) {
  // Reset on entry, so each count belongs to one call only; the scope has to outlive `call` for
  // its checkpoints to be seen.
  g_polls = 0;
  const Korvo3::cancellation::Scope scope(&counting_poll, 0);
  call();
  return g_polls;
}

}  // namespace

TEST(QIDensityMatrix, AMatrixFoundValidIsNotDecomposedAgainWhileUnchanged) {
  const Dense rho = random_density(64, 3);
  // The constructor checks the matrix outside polls_of, so the zero polls below show that its
  // verdict was kept.
  DensityMatrix state(rho);
  bool valid = false;
  EXPECT_EQ(polls_of([&] { valid = state.is_valid(); }), 0);
  EXPECT_TRUE(valid);
  // The copy takes the verdict along with the elements. It is asked again after `state` has
  // changed, to show that the two share nothing that an edit could spoil.
  const DensityMatrix copy = state;
  EXPECT_EQ(polls_of([&] { valid = copy.is_valid(); }), 0);
  EXPECT_TRUE(valid);

  // Still Hermitian of trace 1, but with a negative eigenvalue: only a
  // decomposition finds it.
  const cd large(0.9, 0.2);
  // The diagonal entries of rho are at most its largest eigenvalue, 64/2080 or about 0.031, while
  // |large|^2 is 0.85. The leading 2 x 2 minor is therefore negative, and so is some eigenvalue.
  // Both entries are set as conjugates to keep the matrix Hermitian.
  state.set(0, 1, large);
  state.set(1, 0, std::conj(large));
  EXPECT_GT(polls_of([&] { valid = state.is_valid(); }), 0);
  EXPECT_FALSE(valid);
  // Only a valid verdict is remembered: asking again about a refused matrix decomposes it again.
  EXPECT_GT(polls_of([&] { valid = state.is_valid(); }), 0);
  EXPECT_FALSE(valid);
  EXPECT_TRUE(copy.is_valid());

  // Back to the elements found valid, bit for bit.
  state.set(0, 1, rho(0, 1));
  // No polls here means that the failed checks in between did not displace the record of the
  // elements last found valid.
  state.set(1, 0, rho(1, 0));
  EXPECT_EQ(polls_of([&] { valid = state.is_valid(); }), 0);
  EXPECT_TRUE(valid);

  // Any other change is seen as well: an evolution keeps the state valid
  // and is checked once.
  QCircuit circuit;
  // The gate on qubit 5 makes the circuit span six qubits, as the 64 x 64 state needs; a narrower
  // circuit would be refused.
  circuit << QGate(H, {0}, {}) << QGate(X, {5}, {});
  state.update_by_evolve(circuit);
  EXPECT_GT(polls_of([&] { valid = state.is_valid(); }), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(polls_of([&] { valid = state.is_valid(); }), 0);
}

TEST(QIDensityMatrix, Constructors) {
  const DensityMatrix plain;
  EXPECT_EQ(plain.qubits(), Qubits{0});
  EXPECT_EQ(plain.dense(), (Dense(2, 2) << 1, 0, 0, 0).finished());
  EXPECT_EQ(plain.purity(), cd(1));
  EXPECT_EQ(plain.get_state_type(), 0);

  // Zero qubits give a space of dimension 2^0 = 1, whose only state is the 1 x 1 identity.
  const DensityMatrix none(size_t(0));
  EXPECT_EQ(none.dense(), Dense::Identity(1, 1));
  EXPECT_TRUE(none.qubits().empty());
  // A bare count labels the qubits from the highest down to 0.
  EXPECT_EQ(DensityMatrix(size_t(3)).qubits(), (Qubits{2, 1, 0}));
  EXPECT_EQ(DensityMatrix(size_t(3)).dim(), 8u);
  EXPECT_EQ(DensityMatrix(Qubits{5, 2}, State::Q2Q1Q0).dim(), 4u);

  EXPECT_TRUE(DensityMatrix(Rows{{1}}).qubits().empty());
  const DensityMatrix mixed(Rows{{0.5, 0}, {0, 0.5}});
  EXPECT_EQ(mixed.qubits(), Qubits{0});
  EXPECT_EQ(mixed.purity(), cd(0.5));

  // A side that is no power of two is filled up with zero rows and columns, here from 3 to 4. The
  // trace stays 0.5 + 0.25 + 0.25 = 1, so the padded matrix is still valid.
  const DensityMatrix padded(Rows{{0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 0.25}});
  EXPECT_EQ(padded.dim(), 4u);
  EXPECT_EQ(padded.dense().row(3).norm(), 0.0);
  EXPECT_EQ(padded.dense().col(3).norm(), 0.0);
  EXPECT_EQ(padded.qubits(), (Qubits{1, 0}));

  const Dense rho = random_density(4, 3);
  EXPECT_EQ(DensityMatrix(rho).dense(), rho);
  DensityMatrix::ElementMap elements;
  // The map names just the two diagonal elements; they must add up to trace 1 or the constructor
  // refuses.
  elements[0][0] = 0.25;
  elements[1][1] = 0.75;
  EXPECT_EQ(DensityMatrix(Qubits{0}, elements, State::Q2Q1Q0).at(1, 1), cd(0.75));
  EXPECT_EQ(DensityMatrix(Qubits{0}, Rows{{0.25, 0}, {0, 0.75}}, State::Q2Q1Q0).at(0, 0), cd(0.25));

  // From a state vector: the outer product, with the state's qubit list.
  const StateVector psi(Qubits{3}, std::vector<cd>{0.6, cd(0, 0.8)}, State::Q2Q1Q0);
  // For 0.6 and 0.8i the product is 0.36 and 0.64 on the diagonal with -0.48i and 0.48i beside it.
  const DensityMatrix from_psi(psi);
  EXPECT_EQ(from_psi.qubits(), Qubits{3});
  const Dense expected = psi.dense() * psi.dense().adjoint();
  EXPECT_LT((from_psi.dense() - expected).norm(), 1e-15);
  // The cast picks the constructor from the base class; without it this would be an ordinary copy.
  EXPECT_TRUE(DensityMatrix(static_cast<const State&>(from_psi)).is_equal_with(from_psi));
  QCircuit h;
  h << QGate(H, {0}, {});
  reference::expect_error<std::runtime_error>(
      [&] { DensityMatrix{Unitary(h)}; },
      "\nError: \t<Code Pos> : DensityMatrix DensityMatrix::DensityMatrix\n\t<Problem>:Failed convert.\n");
}

TEST(QIDensityMatrix, ValidityTable) {
  struct Case {
    const char* name;
    Dense m;
    bool valid;
  };
  // Each refused matrix breaks a single condition, so no other check can hide a missing one: the
  // non-Hermitian one has trace 1 and eigenvalues 1 and 0, and the one with -0.1 is Hermitian of
  // trace 1. In the rounding case 1 + 1e-17 is exactly 1 in double, which leaves an eigenvalue of
  // -1e-17 that must be tolerated.
  const std::vector<Case> cases = {
      {"pure plus", (Dense(2, 2) << 0.5, 0.5, 0.5, 0.5).finished(), true},
      {"non-Hermitian", (Dense(2, 2) << 1, 1, 0, 0).finished(), false},
      {"trace 2", (Dense(2, 2) << 1, 0, 0, 1).finished(), false},
      {"negative eigenvalue", (Dense(2, 2) << 1.1, 0, 0, -0.1).finished(), false},
      {"rounding below zero", (Dense(2, 2) << 1 + 1e-17, 0, 0, -1e-17).finished(), true},
      {"random mixed", random_density(8, 9), true},
  };
  for (const auto& c : cases) {
    // error_text gives "no exception" when nothing was thrown.
    const bool constructed = reference::error_text([&] { DensityMatrix{c.m}; }) == "no exception";
    EXPECT_EQ(constructed, c.valid) << c.name;
  }
  EXPECT_EQ(reference::error_text([] { DensityMatrix(Rows{{1, 0}, {0, 1}}); }), kInvalid);
  EXPECT_EQ(reference::error_text([] { DensityMatrix(Rows{{1.1, 0}, {0, -0.1}}); }), kInvalid);
  // Elements outside the dimension of the listed qubits are refused.
  DensityMatrix::ElementMap outside;
  // One qubit has rows 0 and 1 only. Bad shapes throw std::invalid_argument, a different refusal
  // from the one for an invalid matrix of the right shape.
  outside[2][0] = 1;
  EXPECT_THROW(DensityMatrix(Qubits{0}, outside, State::Q2Q1Q0), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(Qubits{0}, Rows{{1, 0, 0}}, State::Q2Q1Q0), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(Rows{}), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(Dense(0, 0)), std::invalid_argument);
}

TEST(QIDensityMatrix, PurityIsTheTraceOfTheSquare) {
  const Dense rho = random_density(4, 11);
  EXPECT_LT(std::abs(DensityMatrix(rho).purity() - (rho * rho).trace()), 1e-14);
}

TEST(QIDensityMatrix, EvolveIsURhoUDagger) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    circuit_test::RandomCircuitBuilder builder(3, seed);
    const circuit_test::Built built = builder.build(2, 6);
    QCircuit circuit;
    circuit << built.circuit << QGate(I, {2}, {});
    const Dense rho = random_density(8, seed + 50);
    DensityMatrix state(rho);
    // evolve returns a new state, while update_by_evolve changes its object and returns it, so rho
    // is compared between the two calls.
    const DensityMatrix evolved = state.evolve(circuit);
    EXPECT_LT((evolved.dense() - built.op * rho * built.op.adjoint()).norm(), 1e-12);
    EXPECT_EQ(state.dense(), rho);
    EXPECT_EQ(&state.update_by_evolve(circuit), &state);
    EXPECT_TRUE(state.is_equal_with(evolved));
  }
  DensityMatrix zero;
  QCircuit x;
  x << QGate(X, {0}, {});
  EXPECT_EQ(zero.evolve(x).dense(), (Dense(2, 2) << 0, 0, 0, 1).finished());
  // The evolved state keeps the qubit labels it was made on.
  const DensityMatrix labelled(Qubits{4, 1}, State::SystemType::Q2Q1Q0);
  // Gates address positions, not labels: qubit 0 of the circuit is the last listed label, 1.
  // Flipping it moves the population from index 0 to index 1.
  QCircuit x_on_two;
  x_on_two << QGate(X, {0}, {}) << QGate(I, {1}, {});
  const DensityMatrix moved = labelled.evolve(x_on_two);
  EXPECT_EQ(moved.qubits(), (Qubits{4, 1}));
  EXPECT_EQ(moved.system_type(), State::SystemType::Q2Q1Q0);
  EXPECT_EQ(moved.kind(), SQUARE);
  EXPECT_EQ(moved.dense(), (Dense(4, 4) << 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0).finished());
}

namespace {

// Refusals of circuits whose span differs from the width of a state of class
// S; a circuit spans qubit 0 up to its highest qubit, whether it touches the
// lower ones or not. Both widths are named, and the state is left as it was.
template <class S>
void expect_width_refusals(const std::string& owner, const std::string& noun) {
  struct Case {
    QCircuit circuit;
    size_t state_qubits;
    std::string widths;
    std::string remedy;
  };
  const std::string widen = " to widen the circuit to the " + noun;
  const std::vector<Case> cases = {
      {QCircuit() << QGate(X, {0}, {}), 2, "the circuit spans 1 qubit but the " + noun + " has 2 qubits",
       "put an I gate on qubit 1" + widen},
      {QCircuit() << QGate(X, {1}, {}), 1, "the circuit spans 2 qubits but the " + noun + " has 1 qubit",
       "keep the circuit's qubits below 1, or make the " + noun + " of 2 qubits"},
      {QCircuit() << QGate(X, {2}, {}), 2, "the circuit spans 3 qubits but the " + noun + " has 2 qubits",
       "keep the circuit's qubits below 2, or make the " + noun + " of 3 qubits"},
      {QCircuit(), 1, "the circuit spans 0 qubits but the " + noun + " has 1 qubit", "put an I gate on qubit 0" + widen},
      {QCircuit() << QGate(CNOT, {4, 1}, {}), 3, "the circuit spans 5 qubits but the " + noun + " has 3 qubits",
       "keep the circuit's qubits below 3, or make the " + noun + " of 5 qubits"},
      {QCircuit() << QGate(H, {70}, {}), 1, "the circuit spans 71 qubits but the " + noun + " has 1 qubit",
       "keep the circuit's qubits below 1, or make the " + noun + " of 71 qubits"},
  };
  for (const Case& c : cases) {
    // evolve reports the same text, with update_by_evolve as the named method.
    const std::string text = owner + "::update_by_evolve: " + c.widths +
                             "; a circuit spans qubit 0 up to its highest qubit, and that span must equal the " +
                             noun + "'s qubit count: " + c.remedy;
    S subject(c.state_qubits);
    reference::expect_error<std::runtime_error>([&] { subject.update_by_evolve(c.circuit); }, text);
    reference::expect_error<std::runtime_error>([&] { (void)subject.evolve(c.circuit); }, text);
    // Compared with a fresh state of the same width, as a refused update must not leave a partial
    // change.
    EXPECT_TRUE(subject.is_equal_with(S(c.state_qubits))) << c.widths;
  }
}

}  // namespace

TEST(QIStates, EvolveRefusesACircuitOfAnotherWidthNamingBoth) {
  expect_width_refusals<StateVector>("StateVector", "state");
  expect_width_refusals<DensityMatrix>("DensityMatrix", "density matrix");
}

TEST(QIDensityMatrix, TensorAndStateVector) {
  const Dense a = random_density(2, 21), b = random_density(4, 22);
  // Qubit 2 is disjoint from the labels 1 and 0 of `right`, which the product requires. The left
  // operand becomes the high factor, and its labels come first.
  const DensityMatrix left(Qubits{2}, Rows{{a(0, 0), a(0, 1)}, {a(1, 0), a(1, 1)}}, State::Q2Q1Q0);
  DensityMatrix right(b);
  const DensityMatrix product = left.tensor_product_on_left(right);
  EXPECT_EQ(product.qubits(), (Qubits{2, 1, 0}));
  EXPECT_LT((product.dense() - reference::kron(a, b)).norm(), 1e-15);
  EXPECT_EQ(product.kind(), SQUARE);
  reference::expect_error<std::runtime_error>(
      [&] { right.tensor_product_on_left(DensityMatrix()); },
      "\nError.\n\t<Code Pos>DensityMatrix DensityMatrix::tensor_product_on_left\n\t<Request>Self and other should "
      "be different system,which don't have same qubits.\n\t<Problem>Here,they have some same qubits.\n");

  const DensityMatrix zero_on_0;
  // The labels are joined without sorting, as {0, 1}. The index therefore reads qubit 0 first: 0
  // there and 1 on qubit 1 give binary 01, the element (1, 1).
  const DensityMatrix one_on_1(Qubits{1}, Rows{{0, 0}, {0, 1}}, State::Q2Q1Q0);
  Dense only_one = Dense::Zero(4, 4);
  only_one(1, 1) = 1;
  EXPECT_EQ(zero_on_0.tensor_product_on_left(one_on_1).dense(), only_one);
  EXPECT_EQ(zero_on_0.tensor_product_on_left(one_on_1).qubits(), (Qubits{0, 1}));

  // to_statevector gives psi up to a global phase; mixed states give nothing.
  const Eigen::VectorXcd psi = reference::random_state(2, 31);
  const std::vector<cd> found = DensityMatrix(Dense(psi * psi.adjoint())).to_statevector();
  // The Map below reads four elements, so a shorter vector must end the test here.
  ASSERT_EQ(found.size(), 4u);
  const Eigen::VectorXcd v = Eigen::Map<const Eigen::VectorXcd>(found.data(), 4);
  // The overlap has modulus 1 exactly when the two unit vectors agree up to a phase, which the
  // matrix cannot determine.
  EXPECT_NEAR(std::abs(psi.dot(v)), 1.0, 1e-10);
  EXPECT_TRUE(DensityMatrix(Rows{{0.5, 0}, {0, 0.5}}).to_statevector().empty());
  EXPECT_NEAR(std::abs(DensityMatrix().to_statevector().at(0)), 1.0, 1e-14);
  DensityMatrix::ElementMap skew;  // trace 1, eigenvalues 1 and 0, not Hermitian
  skew[0][0] = 1;
  skew[0][1] = 1;
  EXPECT_EQ(reference::error_text([&] { DensityMatrix(Qubits{0}, skew, State::Q2Q1Q0); }), kInvalid);
}

TEST(QIDensityMatrix, EqualityNeedsTheSameQubitOrder) {
  const Dense rho = random_density(4, 41);
  const DensityMatrix a(Qubits{1, 0}, Rows{{rho(0, 0), rho(0, 1), rho(0, 2), rho(0, 3)},
                                          {rho(1, 0), rho(1, 1), rho(1, 2), rho(1, 3)},
                                          {rho(2, 0), rho(2, 1), rho(2, 2), rho(2, 3)},
                                          {rho(3, 0), rho(3, 1), rho(3, 2), rho(3, 3)}},
                        State::Q2Q1Q0);
  EXPECT_TRUE(a.is_equal_with(DensityMatrix(rho)));
  DensityMatrix::ElementMap same;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) same[i][j] = rho(i, j);
  // The same numbers under {0, 1} describe another state, because index 1 then sets qubit 1
  // instead of qubit 0. The comparison does not permute one order into the other.
  EXPECT_FALSE(a.is_equal_with(DensityMatrix(Qubits{0, 1}, same, State::Q2Q1Q0)));
}
