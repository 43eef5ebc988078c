// Gates that are not unitary at the edges of the number range: a matrix that
// only scales the state, however small or large, is taken and the chain
// stays the normalised state; a matrix that takes the state to zero is
// refused with a text naming its qubits, and the amplitudes stay as they were.

#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

const List kH{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
const List kCnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};

// (|000> + |101>) / sqrt 2 with qubit 1 flipped: |010> + |111>; qubit 1 is 1.
QStateMPS bell_and_one() {
  QStateMPS s = zero_chain(3);
  s.apply_single_gate(0, kH, false, H);
  s.apply_double_gate(0, 2, kCnot, false, CNOT);
  s.apply_single_gate(1, {0, 1, 1, 0}, false, X);
  return s;
}

// Five qubits, every bond entangled, out of natural order.
QStateMPS scrambled() {
  QStateMPS s = chain_of(reference::random_state(5, 3), 5);
  s.execute_two_qubit_gate(0, 4, mps_matrix(reference::random_unitary(4, 4)));
  return s;
}

List scaled_identity(size_t side, double factor) {
  List m(side * side, 0);
  for (size_t i = 0; i < side; ++i) m[i * side + i] = factor;
  return m;
}

std::vector<double> all_probabilities(const QStateMPS& s) {
  std::vector<size_t> qubits(s.qubits_num());
  for (size_t q = 0; q < qubits.size(); ++q) qubits[q] = q;
  std::vector<double> p;
  s.pmeasure(qubits, p);
  return p;
}

std::string zero_text(const char* qubits) {
  return fmt::format("the matrix on qubit(s) {} takes the state to zero, which has no normalised form: the gate is "
                     "refused and the amplitudes are left as they were",
                     qubits);
}

struct Taken {
  const char* name;
  std::function<QStateMPS()> start;
  std::function<void(QStateMPS&)> call;
  // The gate's effect up to a factor, on the dense state.
  std::function<Vector(const Vector&)> effect;
};

TEST(MpsFailingGates, ScalingMatricesAreTakenAndTheChainStaysNormalised) {
  const double subnormal = std::numeric_limits<double>::denorm_min() * 1e3;
  const auto same = [](const Vector& psi) { return psi; };
  Matrix stretch(2, 2);
  stretch << 1, 0, 0, 3;
  const std::vector<Taken> cases{
      {"1e-20 identity on a Bell qubit", bell_and_one,
       [](QStateMPS& s) { s.apply_single_gate(0, scaled_identity(2, 1e-20), false, U4); }, same},
      {"1e-200 identity on a Bell qubit", bell_and_one,
       [](QStateMPS& s) { s.apply_single_gate(0, scaled_identity(2, 1e-200), false, U4); }, same},
      {"subnormal identity", scrambled,
       [&](QStateMPS& s) { s.apply_single_gate(2, scaled_identity(2, subnormal), false, U4); }, same},
      {"1e300 diag(1, 3)", scrambled,
       [&](QStateMPS& s) { s.apply_single_gate(3, list_of(1e300 * stretch), false, U4); },
       [&](const Vector& psi) { return reference::apply(stretch, {3}, {}, psi); }},
      {"1e-200 identity on neighbours", bell_and_one,
       [](QStateMPS& s) { s.apply_double_gate(0, 1, scaled_identity(4, 1e-200), false, U4); }, same},
      {"1e-200 identity on distant qubits", scrambled,
       [](QStateMPS& s) { s.apply_double_gate(4, 0, scaled_identity(4, 1e-200), false, U4); }, same},
      {"1e-250 identity on three qubits", scrambled,
       [](QStateMPS& s) { s.apply_gate({1, 4, 2}, scaled_identity(8, 1e-250), false); }, same},
      // Not a scaling: the branch where the control is 1 all but vanishes.
      {"1e-200 diag(1, 3) under a control", scrambled,
       [&](QStateMPS& s) { s.apply_control_gate({1}, {3}, list_of(1e-200 * stretch), false); },
       [&](const Vector& psi) { return reference::apply(1e-200 * stretch, {1}, {3}, psi); }},
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    QStateMPS s = c.start();
    const Vector before = dense(s);
    Vector expected = c.effect(before);
    expected /= expected.norm();
    c.call(s);
    EXPECT_LT((dense(s) - expected).norm(), 1e-10);
    // The chain itself holds the normalised state: its Schmidt values square-sum to 1.
    for (const auto& lambda : s.lambdas()) EXPECT_NEAR(lambda.squaredNorm(), 1.0, 1e-12);
    std::vector<double> p;
    s.pmeasure({}, p);
    EXPECT_NEAR(p.at(0), 1.0, 1e-12);
  }
}

struct Refused {
  const char* name;
  std::function<QStateMPS()> start;
  std::function<void(QStateMPS&)> call;
  std::string text;
  // Nothing moves on the chain: every tensor stays bit for bit.
  bool in_place;
};

TEST(MpsFailingGates, GatesThatTakeTheStateToZeroAreRefusedAndChangeNothing) {
  const List projector_0{1, 0, 0, 0};
  List projector_01(16, 0);
  projector_01[1 * 4 + 1] = 1;  // bit 0 on the first listed qubit: qubit 0 is 1, qubit 2 is 0
  const std::vector<Refused> cases{
      {"zero matrix on a Bell qubit", bell_and_one,
       [](QStateMPS& s) { s.apply_single_gate(0, List(4, 0), false, U4); }, zero_text("0"), true},
      {"daggered zero matrix on the far Bell qubit", bell_and_one,
       [](QStateMPS& s) { s.apply_single_gate(2, List(4, 0), true, U4); }, zero_text("2"), true},
      {"projector on 0 of a qubit that is 1", bell_and_one,
       [&](QStateMPS& s) { s.apply_single_gate(1, projector_0, false, U4); }, zero_text("1"), true},
      {"one-qubit executor with the zero matrix", scrambled,
       [](QStateMPS& s) { s.execute_one_qubit_gate(3, MPSMatrix::Zero(2, 2)); }, zero_text("3"), true},
      {"zero matrix on neighbours", bell_and_one,
       [](QStateMPS& s) { s.apply_double_gate(0, 1, List(16, 0), false, U4); }, zero_text("0, 1"), true},
      {"projector on |01> of a Bell pair", bell_and_one,
       [&](QStateMPS& s) { s.apply_double_gate(0, 2, projector_01, false, U4); }, zero_text("0, 2"), false},
      {"zero matrix on distant qubits", scrambled,
       [](QStateMPS& s) { s.apply_double_gate(4, 0, List(16, 0), false, SWAP); }, zero_text("0, 4"), false},
      {"zero matrix on three qubits", scrambled,
       [](QStateMPS& s) { s.apply_gate({3, 0, 2}, List(64, 0), false); }, zero_text("0, 2, 3"), false},
      {"controlled zero matrix whose control is 1", bell_and_one,
       [](QStateMPS& s) {
         std::vector<size_t> controls{1};
         s.apply_single_gate_with_control(2, controls, List(4, 0), false, U4);
       },
       zero_text("1, 2"), false},
      {"zero matrix on two targets under a control that is 1", bell_and_one,
       [](QStateMPS& s) { s.apply_control_gate({0, 2}, {1}, List(16, 0), true); }, zero_text("0, 1, 2"), false},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const QStateMPS start = c.start();
    QStateMPS s = start;
    const Vector before = dense(s);
    const std::vector<double> probabilities = all_probabilities(s);
    reference::expect_error<std::runtime_error>([&] { c.call(s); }, c.text);
    EXPECT_LT((dense(s) - before).norm(), 1e-12);
    const std::vector<double> after = all_probabilities(s);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_NEAR(after[i], probabilities[i], 1e-12) << i;
    if (c.in_place) {
      EXPECT_EQ(dense(s), before);
      EXPECT_EQ(s.lambdas(), start.lambdas());
      for (size_t p = 0; p < s.qubits_num(); ++p) EXPECT_EQ(s.gammas()[p].m_data, start.gammas()[p].m_data) << p;
    }
  }
}

// The controls the walker hands over are kept when the gate is refused.
TEST(MpsFailingGates, ControlListKeptWhenTheGateIsRefused) {
  QStateMPS s = bell_and_one();
  std::vector<size_t> controls{1};
  EXPECT_THROW(s.apply_single_gate_with_control(0, controls, List(4, 0), false, U4), std::runtime_error);
  EXPECT_EQ(controls, std::vector<size_t>{1});
  std::vector<size_t> pair_controls{1};
  EXPECT_THROW(s.apply_double_gate_with_control(0, 2, pair_controls, List(16, 0), false, U4), std::runtime_error);
  EXPECT_EQ(pair_controls, std::vector<size_t>{1});
}

}  // namespace
}  // namespace mps_test
