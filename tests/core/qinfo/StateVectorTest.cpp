/*
 * Checks state vectors from construction to evolution against amplitudes written by hand or
 * computed by the dense reference helpers. Constructors given amplitudes alone pad them to a power
 * of two and normalise them, while those given a qubit list pad but keep the values, so tests that
 * need an unnormalised state pass a list. Results are read back as a dense column, whose row
 * number has qubit 0 as its lowest bit. Operations come in pairs: one returns a new state and
 * leaves its source, the other changes the object and returns a reference to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/StateVector.h"
#include "core/circuits/CircuitTestSupport.h"
#include "reference/ErrorAssertions.h"
#include "reference/Sanitizers.h"

using namespace Korvo3;
using namespace Korvo3::RozudavInformation;
using reference::cd;
using Dense = Eigen::MatrixXcd;
using Qubits = std::vector<size_t>;

namespace {

Eigen::VectorXcd amplitudes(const StateVector& state) { return state.dense().col(0); }

// Takes the values in row order, with no padding or scaling, so expected vectors must spell out
// their trailing zeros.
Eigen::VectorXcd vec(std::initializer_list<cd> values) {
  Eigen::VectorXcd v(Eigen::Index(values.size()));
  Eigen::Index k = 0;
  for (cd value : values) v(k++) = value;
  return v;
}

}  // namespace

TEST(QIStateVector, ConstructorsPadAndNormalise) {
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
  // `qubits` is compared in order: states built without a list number their qubits from the
  // highest down to 0, while a list is kept as given.
  struct Case {
    const char* name;
    StateVector state;
    Eigen::VectorXcd expected;
    Qubits qubits;
  };
  // For example, (1, 1, 1) has norm sqrt(3) and needs 4 rows, so it becomes (r3, r3, r3, 0) on
  // qubits 1 and 0. The single amplitude 2 becomes 1 on no qubits at all, since 2^0 = 1 row. With
  // a list, (1, 2, 3) is only padded to (1, 2, 3, 0).
  const std::vector<Case> cases = {
      {"default", StateVector(), vec({1, 0}), {0}},
      {"three qubits", StateVector(size_t(3)), vec({1, 0, 0, 0, 0, 0, 0, 0}), {2, 1, 0}},
      {"zero qubits", StateVector(size_t(0)), vec({1}), {}},
      {"(3, 4)", StateVector(std::vector<cd>{3, 4}), vec({0.6, 0.8}), {0}},
      {"(1, 1, 1)", StateVector(std::vector<cd>{1, 1, 1}), vec({r3, r3, r3, 0}), {1, 0}},
      {"(2)", StateVector(std::vector<cd>{2}), vec({1}), {}},
      {"{0:1, 3:1}", StateVector(std::map<size_t, cd>{{0, 1}, {3, 1}}), vec({r2, 0, 0, r2}), {1, 0}},
      {"Eigen (0, 2i, 0)", StateVector(Eigen::VectorXcd(vec({0, cd(0, 2), 0}))), vec({0, cd(0, 1), 0, 0}), {1, 0}},
      {"list, 3 amplitudes", StateVector(Qubits{1, 0}, std::vector<cd>{1, 2, 3}, State::Q2Q1Q0), vec({1, 2, 3, 0}),
       {1, 0}},
      {"list, map", StateVector(Qubits{4, 7}, std::map<size_t, cd>{{2, 0.5}}, State::Q2Q1Q0), vec({0, 0, 0.5, 0}),
       {4, 7}},
      {"list only", StateVector(Qubits{3, 5}, State::Q2Q1Q0), vec({1, 0, 0, 0}), {3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT((amplitudes(c.state) - c.expected).norm(), 1e-15);
    EXPECT_EQ(c.state.qubits(), c.qubits);
    EXPECT_EQ(c.state.kind(), COLUMN_VECTOR);
    EXPECT_EQ(c.state.dim(), size_t(c.expected.size()));
    EXPECT_EQ(c.state.get_state_type(), 1);
  }
  // Validity asks for norm 1: the squares of (1, 2, 3) sum to 14, while 0.36 + 0.64 = 1 passes
  // even though the third amplitude had to be padded to four.
  EXPECT_TRUE(StateVector().is_valid());
  EXPECT_FALSE(StateVector(Qubits{1, 0}, std::vector<cd>{1, 2, 3}, State::Q2Q1Q0).is_valid());
  EXPECT_TRUE(StateVector(Qubits{1, 0}, std::vector<cd>{0.6, 0, 0.8}, State::Q2Q1Q0).is_valid());
}

// Three kinds of refusal: no amplitudes, amplitudes that are all 0 and so have no norm to divide
// by, and indices or counts beyond the rows available. One qubit has 2 rows, so three amplitudes,
// or a map index of 2, don't fit it.
TEST(QIStateVector, RefusesAmplitudesThatDoNotFit) {
  EXPECT_THROW(StateVector(std::vector<cd>{}), std::invalid_argument);
  EXPECT_THROW(StateVector(std::map<size_t, cd>{}), std::invalid_argument);
  EXPECT_THROW(StateVector(Eigen::VectorXcd()), std::invalid_argument);
  EXPECT_THROW(StateVector(std::vector<cd>{0, 0, 0}), std::invalid_argument);
  EXPECT_THROW(StateVector(std::map<size_t, cd>{{1, 0}}), std::invalid_argument);
  EXPECT_THROW(StateVector(std::map<size_t, cd>{{~size_t{0} - 3, 1}}), std::invalid_argument);
  EXPECT_THROW(StateVector(Qubits{0}, std::vector<cd>{1, 0, 0}, State::Q2Q1Q0), std::invalid_argument);
  EXPECT_THROW(StateVector(Qubits{0}, std::map<size_t, cd>{{2, 1}}, State::Q2Q1Q0), std::invalid_argument);
}

// The qubit count of an amplitude map is the bit width of its largest index,
// never index + 1, which wraps to 0 for the largest size_t.
TEST(QIStateVector, AnAmplitudeMapTakesTheQubitsOfItsLargestIndex) {
  // The values sit on both sides of powers of two: 1023 needs 10 qubits and 1024 needs 11, while
  // index 0 needs none.
  for (size_t index : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(index);
    const StateVector state(std::map<size_t, cd>{{index, cd(0, -3)}});
    // Counts the bits apart from the constructor. For index 5 the powers 1, 2 and 4 are passed and
    // 8 stops the loop, giving 3 qubits and 8 rows.
    size_t qubits = 0;
    while ((size_t{1} << qubits) <= index) ++qubits;
    // Must hold before the expected vector is filled, because that vector takes its size from the
    // state and is then written at `index`.
    ASSERT_EQ(state.dim(), size_t{1} << qubits);
    EXPECT_EQ(state.qubits().size(), qubits);
    Eigen::VectorXcd expected = Eigen::VectorXcd::Zero(Eigen::Index(state.dim()));
    // Normalising divides by the modulus 3 and keeps the phase, so -3i becomes -i.
    expected(Eigen::Index(index)) = cd(0, -1);
    EXPECT_LT((amplitudes(state) - expected).norm(), 1e-15);
  }
  const size_t largest = std::numeric_limits<size_t>::max();
  // The limit lies between 58 and 59 qubits: 2^58 amplitudes of 16 bytes are 2^62 bytes, which a
  // signed 64-bit index can count, and 2^59 amplitudes are 2^63 bytes, which it can't.
  const std::vector<std::pair<size_t, int>> refused = {
      {largest, 64}, {largest - 1, 64}, {size_t{1} << 63, 64}, {size_t{1} << 62, 63}, {size_t{1} << 58, 59}};
  for (const auto& [index, qubits] : refused)
    reference::expect_error<std::invalid_argument>(
        [index = index] { StateVector(std::map<size_t, cd>{{0, 1}, {index, 1}}); },
        "StateVector: amplitude index " + std::to_string(index) + " needs " + std::to_string(qubits) +
            " qubits, more than a dense matrix can index");
  // 58 qubits can be indexed, but no machine holds 2^58 amplitudes. The
  // address sanitizer ends the process on such a request instead of failing it.
  if (!reference::kUnderSanitizers) {
    // Index 2^58 - 1 is the largest that needs only 58 qubits, so it passes the index check and
    // fails in the allocation.
    EXPECT_THROW(StateVector(std::map<size_t, cd>{{(size_t{1} << 58) - 1, 1}}), std::bad_alloc);
  }
}

// Squaring such amplitudes directly would fail: 1e300 squared overflows to infinity and 1e-170
// squared underflows to 0, though the normalised values are ordinary numbers.
TEST(QIStateVector, NormalisesAmplitudesOfAnyFiniteScale) {
  const double r2 = M_SQRT1_2, smallest = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    Eigen::VectorXcd data;
    Eigen::VectorXcd expected;
  };
  // Worked through, (-3e200, 4e200i) has norm 5e200 and gives (-0.6, 0.8i). Beside 1e300, the
  // amplitude 1e-300 would become 1e-600, below the double range, so 0 is expected.
  const std::vector<Case> cases = {
      {"1e300, 0", vec({1e300, 0}), vec({1, 0})},
      {"1e-170, 1e-170", vec({1e-170, 1e-170}), vec({r2, r2})},
      {"1.7e308, -1.7e308i", vec({1.7e308, cd(0, -1.7e308)}), vec({r2, cd(0, -r2)})},
      {"smallest subnormals", vec({smallest, 0, 0, cd(0, smallest)}), vec({r2, 0, 0, cd(0, r2)})},
      {"1e300 beside 1e-300", vec({1e-300, 1e300, 0}), vec({0, 1, 0, 0})},
      {"-3e200, 4e200i", vec({-3e200, cd(0, 4e200)}), vec({-0.6, cd(0, 0.8)})},
  };
  for (const auto& c : cases) {
    const Eigen::VectorXcd found = amplitudes(StateVector(c.data));
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    EXPECT_LT((found - c.expected).cwiseAbs().maxCoeff(), 1e-15) << c.name;
    EXPECT_TRUE(StateVector(c.data).is_valid()) << c.name;
  }
  // Amplitudes of ordinary size come out bit for bit as the division by
  // their complex norm, unscaled, gives them.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    // The factor, of modulus about 1.12 for seed 1, takes the norm away from 1 so that the
    // division has something to do.
    const Eigen::VectorXcd psi = reference::random_state(2, seed) * cd(double(seed), -0.5);
    // The sum runs in row order and the divisor is complex, because another order or a real
    // divisor could round differently and the comparison below is exact.
    double sum = 0;
    for (Eigen::Index k = 0; k < psi.size(); ++k) sum += std::norm(psi(k));
    EXPECT_EQ(amplitudes(StateVector(psi)), Eigen::VectorXcd(psi / cd(std::sqrt(sum)))) << seed;
  }
  for (const auto& zero : {vec({0, -0.0}), vec({cd(0, -0.0), 0, 0})})
    reference::expect_error<std::invalid_argument>([&] { StateVector{zero}; }, "StateVector: every amplitude is 0");
}

// Purity is the square of the summed squared moduli: (1, i) sums to 2, so its purity is 4, and a
// normalised state has 1.
TEST(QIStateVector, PurityEqualityAndNormalisation) {
  const StateVector unnormalised(Qubits{0}, std::vector<cd>{1, cd(0, 1)}, State::Q2Q1Q0);
  EXPECT_EQ(unnormalised.purity(), cd(4));
  EXPECT_EQ(StateVector().purity(), cd(1));
  const StateVector normalised = unnormalised.normalize();
  EXPECT_LT((amplitudes(normalised) - vec({M_SQRT1_2, cd(0, M_SQRT1_2)})).norm(), 1e-15);
  EXPECT_EQ(amplitudes(unnormalised)(0), cd(1));  // normalize leaves the source
  StateVector in_place = unnormalised;
  EXPECT_EQ(&in_place.update_by_normalize(), &in_place);
  EXPECT_TRUE(in_place.is_equal_with(normalised));

  const StateVector a(Qubits{0}, std::vector<cd>{0.6, 0.8}, State::Q2Q1Q0);
  // Equality allows a small difference per amplitude: 5e-5 passes and 2e-4 doesn't. The qubits
  // must match too, so the same amplitudes on qubit 1 are unequal.
  EXPECT_TRUE(a.is_equal_with(StateVector(Qubits{0}, std::vector<cd>{0.6 + 5e-5, 0.8}, State::Q2Q1Q0)));
  EXPECT_FALSE(a.is_equal_with(StateVector(Qubits{0}, std::vector<cd>{0.6 + 2e-4, 0.8}, State::Q2Q1Q0)));
  EXPECT_FALSE(a.is_equal_with(StateVector(Qubits{1}, std::vector<cd>{0.6, 0.8}, State::Q2Q1Q0)));

  // Entry (i, j) is amplitude i times the conjugate of amplitude j: 0.6 * 0.6 = 0.36, 0.6 * 0.8 =
  // 0.48 and 0.8 * 0.8 = 0.64.
  const Matrix<cd> rho = a.get_density_matrix();
  EXPECT_EQ(rho.kind(), SQUARE);
  Dense expected(2, 2);
  expected << 0.36, 0.48, 0.48, 0.64;
  EXPECT_LT((rho.dense() - expected).norm(), 1e-15);
}

// The left operand's qubits lead the list and its amplitudes vary slowest, so row 4i + j holds
// x(i) * y(j). The refusal at the end comes from qubit 0, which the default state shares with the
// right operand.
TEST(QIStateVector, TensorPutsTheLeftOperandFirst) {
  const Eigen::VectorXcd x = reference::random_state(1, 5), y = reference::random_state(2, 6);
  const StateVector left(Qubits{2}, std::vector<cd>(x.data(), x.data() + 2), State::Q2Q1Q0);
  const StateVector right(Qubits{1, 0}, std::vector<cd>(y.data(), y.data() + 4), State::Q2Q1Q0);
  const StateVector product = left.tensor_on_left(right);
  EXPECT_EQ(product.qubits(), (Qubits{2, 1, 0}));
  EXPECT_EQ(product.kind(), COLUMN_VECTOR);
  EXPECT_LT((amplitudes(product) - Eigen::VectorXcd(reference::kron(x, y))).norm(), 1e-15);
  reference::expect_error<std::runtime_error>(
      [&] { right.tensor_on_left(StateVector()); },
      "\nError.\n\t<Code Pos>StateVector StateVector::tensor_on_left\n\t<Request>Self and other should be different "
      "system,which don't have same qubits.\n\t<Problem>Here,they have some same qubits.\n");
}

TEST(QIStateVector, EvolveAppliesTheCircuitUnitary) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    circuit_test::RandomCircuitBuilder builder(3, seed);
    const circuit_test::Built built = builder.build(2, 6);
    QCircuit circuit;
    // The identity on qubit 2 changes no amplitude but makes the circuit reach the state's highest
    // qubit even when no random gate does.
    circuit << built.circuit << QGate(I, {2}, {});
    const Eigen::VectorXcd psi = reference::random_state(3, seed + 100);
    StateVector state(std::vector<cd>(psi.data(), psi.data() + 8));
    const StateVector evolved = state.evolve(circuit);
    EXPECT_LT((amplitudes(evolved) - built.op * psi).norm(), 1e-12);
    EXPECT_LT((amplitudes(state) - psi).norm(), 1e-15);  // evolve leaves the source
    // Comes after the check that the source is unchanged, since this call overwrites the state
    // with the evolved one.
    EXPECT_EQ(&state.update_by_evolve(circuit), &state);
    EXPECT_TRUE(state.is_equal_with(evolved));
  }
}

// The identity on qubit 1 widens the circuit's span to the state's two qubits
// (refusals of other spans are tested beside the density matrix's).
TEST(QIStateVector, EvolveByACircuitThatSpansTheState) {
  // X on qubit 0 takes row 0 to row 1, which also fixes qubit 0 as the lowest bit of the row
  // number.
  QCircuit x_and_i;
  x_and_i << QGate(X, {0}, {}) << QGate(I, {1}, {});
  EXPECT_LT((amplitudes(StateVector(size_t(2)).evolve(x_and_i)) - vec({0, 1, 0, 0})).norm(), 1e-15);
}

// A state whose rows already equal 2 to its number of qubits keeps its dimension, and the empty
// captured stderr shows that no warning is printed.
TEST(QIStateVector, RepairDim) {
  StateVector state(Qubits{1, 0}, State::Q2Q1Q0);
  testing::internal::CaptureStderr();
  state.repair_dim();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(state.dim(), 4u);
  // Five qubits of 32 rows: log2 32 = 5, no warning.
  StateVector five(size_t(5));
  testing::internal::CaptureStderr();
  five.repair_dim();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(five.dim(), 32u);
}
