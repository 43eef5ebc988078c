/*
 * Checks RozudavError, which holds noise on one or two qubits either as a map of Pauli strings to
 * weights or as a list of Kraus operators. The tests build errors in both forms, read operators
 * back from them, and join them by tensor, compose and expand, including the in-place variants.
 * Results are mostly compared as superoperators against channels built independently by the
 * helpers below, because a correct operator list is not unique. Refusals are matched by message,
 * and several tests also check that an operand is left as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ChannelMath.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/StandardChannels.h"

using namespace Korvo3;
using channel::cd;
using channel::Matrix;
using channel::throws_with;

namespace {

const KarusMatrix id2 = {1.0, 0.0, 0.0, 1.0};

// Amplitude damping with strength g, which must lie in [0, 1] to keep the roots real. The squares
// in the second column add up to (1 - g) + g = 1, so the trace is preserved.
KarusMatrices damping(double g) { return {{1.0, 0.0, 0.0, std::sqrt(1 - g)}, {0.0, std::sqrt(g), 0.0, 0.0}}; }

// A one-qubit channel that is not symmetric under any relabelling: damping
// followed by a rotation, so mistakes in operand order show.
KarusMatrices skewed(uint64_t seed) {
  const Matrix u = reference::random_unitary(2, seed);
  KarusMatrices list;
  // The damping operator stands on the right and so acts first. Multiplying by a unitary on the
  // left keeps the trace preserved. Tests call this again with the same seed to get the expected
  // value, so it must give identical entries each time.
  for (const auto& k : channel::to_eigen(damping(0.3))) list.push_back(channel::flatten(u * k));
  return list;
}

Matrix on_qubit(const Matrix& k, size_t qubit) { return reference::embed(k, {qubit}, 2); }

// Superoperator of channel a on qubit 0 together with channel b on qubit 1.
Matrix product_channel(const KarusMatrices& a, const KarusMatrices& b) {
  // Built by embedding operators rather than by NoiseUtils::tensor, so that the qubit order used
  // by the code under test is checked against a separate source.
  std::vector<Matrix> ops;
  for (const auto& ka : channel::to_eigen(a))
    for (const auto& kb : channel::to_eigen(b)) ops.push_back(on_qubit(ka, 0) * on_qubit(kb, 1));
  return channel::superop(ops);
}

// Arguments are in order of action. This matches expand, while a.compose(b) corresponds to first =
// b and second = a.
Matrix composed_channel(const KarusMatrices& first, const KarusMatrices& second) {
  return channel::superop_of(
      [&](const Matrix& rho) { return channel::apply_kraus(second, channel::apply_kraus(first, rho)); },
      first.empty() ? 0 : channel::to_eigen(first.front()).rows());
}

}  // namespace

TEST(RozudavErrorBuild, FromPauliMap) {
  // The type is named because a braced list alone would have to be matched against the Kraus
  // constructor too.
  const RozudavError one(PauliMap{{"X", 0.1}, {"I", 0.9}});
  EXPECT_EQ(one.qubit_num(), 1u);
  EXPECT_EQ(one.error_type(), NoiseOpType::PAULI_MAP);
  EXPECT_EQ(one.pauli_map().size(), 2u);
  const RozudavError two(PauliMap{{"XZ", 0.5}, {"II", 0.5}});
  EXPECT_EQ(two.qubit_num(), 2u);
  // Weights are relative; they need not sum to 1.
  EXPECT_NO_THROW(RozudavError(PauliMap{{"X", 0.3}, {"I", 0.3}}));
}

TEST(RozudavErrorBuild, BadPauliMapsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PauliMap map;
    const char* text;
  };
  // The weights -0.1 and 1.1 sum to 1, so each weight has to be checked as well as the total.
  // All-zero weights have no total to divide by, and NaN must not slip through comparisons that
  // are false for it. Lower-case letters are not accepted.
  const std::vector<Case> cases = {
      {{}, "rozudav error ops is empty."},
      {{{"XA", 1.0}}, "rozudav error ops in [X, Y, Z, I]"},
      {{{"x", 1.0}}, "rozudav error ops in [X, Y, Z, I]"},
      {{{"X", 0.5}, {"II", 0.5}}, "rozudav error ops size error."},
      {{{"", 1.0}}, "rozudav error ops size error."},
      {{{"X", -0.1}, {"I", 1.1}}, "rozudav error ops probabilities error."},
      {{{"X", 0.0}, {"I", 0.0}}, "rozudav error ops probabilities error."},
      {{{"X", nan}}, "rozudav error ops probabilities error."},
  };
  for (const auto& c : cases) EXPECT_TRUE(throws_with([&] { RozudavError error(c.map); }, c.text)) << c.text;
}

TEST(RozudavErrorBuild, FromKrausMatrices) {
  const RozudavError one(damping(0.2));
  EXPECT_EQ(one.qubit_num(), 1u);
  EXPECT_EQ(one.error_type(), NoiseOpType::KARUS_MATRICES);
  EXPECT_TRUE(one.pauli_map().empty());
  // Exact equality: the operators are kept as given, neither merged nor rescaled.
  EXPECT_EQ(one.one_qubit_karus_matrices(), damping(0.2));
  const RozudavError two(KarusMatrices{NoiseUtils::tensor(id2, id2)});
  EXPECT_EQ(two.qubit_num(), 2u);
  EXPECT_TRUE(throws_with([] { RozudavError error(KarusMatrices{}); }, "karus matrices is empty"));
  EXPECT_TRUE(throws_with([] { RozudavError error(KarusMatrices{id2, KarusMatrix(16, 0.0)}); },
                          "matrices param error"));
  // 64 entries form a proper 8x8 matrix, but that is three qubits and an error holds at most two.
  EXPECT_TRUE(throws_with([] { RozudavError error(KarusMatrices{KarusMatrix(64, 0.0)}); },
                          "karus matrices size error"));
  EXPECT_TRUE(throws_with([] { RozudavError error(KarusMatrices{KarusMatrix(5, 0.0)}); },
                          "karus matrices size error"));
}

TEST(RozudavErrorBuild, SetKarusMatricesChecksSizes) {
  RozudavError map_error(PauliMap{{"Z", 0.2}, {"I", 0.8}});
  // The map fixes the error at one qubit, so operators for two are refused.
  EXPECT_TRUE(throws_with([&] { map_error.set_karus_matrices({KarusMatrix(16, 0.0)}); }, "karus matrices size error"));
  // Only the size is checked. The identity is not the channel of this Z map, yet it is accepted
  // and takes precedence over the operators derived from the map, while the type stays PAULI_MAP.
  EXPECT_NO_THROW(map_error.set_karus_matrices({id2}));
  EXPECT_EQ(map_error.error_type(), NoiseOpType::PAULI_MAP);
  EXPECT_EQ(map_error.one_qubit_karus_matrices(), KarusMatrices{id2});
  // Cleared again, the operators come from the map.
  map_error.set_karus_matrices({});
  EXPECT_EQ(map_error.one_qubit_karus_matrices().size(), 2u);

  RozudavError kraus_error(damping(0.5));
  // Without a map there is nothing to derive operators from, so clearing is refused here.
  EXPECT_TRUE(throws_with([&] { kraus_error.set_karus_matrices({}); }, "karus matrices is empty"));
  EXPECT_TRUE(throws_with([&] { kraus_error.set_karus_matrices({KarusMatrix(3, 0.0)}); }, "karus matrices size error"));
  // Both refused calls left the earlier operators in place.
  EXPECT_EQ(kraus_error.one_qubit_karus_matrices(), damping(0.5));
}

TEST(RozudavErrorKraus, DerivedFromMapsDescribeTheMapChannel) {
  // The first map sums to 0.6, so its weights must be normalised to 0.5 each; otherwise the
  // completeness check below would give 0.6 times the identity.
  const std::vector<PauliMap> maps = {
      {{"X", 0.3}, {"I", 0.3}},
      {{"Y", 0.2}, {"Z", 0.1}, {"I", 0.7}},
      {{"XZ", 0.25}, {"YI", 0.25}, {"IY", 0.1}, {"II", 0.4}},
  };
  for (const auto& map : maps) {
    const RozudavError error(map);
    const KarusMatrices derived = error.one_qubit_karus_matrices();
    // The operators have dimension 2^n: 2 for one qubit, 4 for two.
    const Eigen::Index d = Eigen::Index(1) << error.qubit_num();
    EXPECT_TRUE(channel::near(channel::completeness(derived), Matrix::Identity(d, d)));
    const auto map_channel = [&](const Matrix& rho) { return channel::apply_map(map, rho); };
    EXPECT_TRUE(channel::near(channel::superop(derived), channel::superop_of(map_channel, d)));
  }
}

TEST(RozudavErrorKraus, TwoQubitOperatorsActOnEachQubit) {
  const RozudavError error(skewed(3));
  const KarusMatrices both = error.two_qubit_karus_matrices();
  EXPECT_TRUE(channel::near(channel::superop(both), product_channel(skewed(3), skewed(3)), 1e-12));
  // The operators are built by doubling a one-qubit error, so an error that already covers two
  // qubits is refused.
  EXPECT_TRUE(throws_with([] { RozudavError(KarusMatrices{NoiseUtils::tensor(id2, id2)}).two_qubit_karus_matrices(); },
                          "karus matrices size error"));
}

TEST(RozudavErrorKraus, ErrorKarusNodes) {
  const RozudavError one(skewed(4));
  const Karus node = one.error_karus({5});
  EXPECT_EQ(node.qubits(), (std::vector<size_t>{5}));
  // On a single qubit the stored operators pass through unchanged.
  EXPECT_EQ(node.karus_matrices(), skewed(4));
  // A one-qubit error on a two-qubit gate acts on both of its qubits.
  const Karus pair = one.error_karus({2, 7});
  EXPECT_EQ(pair.qubits(), (std::vector<size_t>{2, 7}));
  EXPECT_TRUE(channel::near(channel::superop(pair.karus_matrices()), product_channel(skewed(4), skewed(4)), 1e-12));
  // A map-only error still yields a node of its channel.
  const Karus from_map = RozudavError(PauliMap{{"X", 0.5}, {"I", 0.5}}).error_karus({0});
  EXPECT_EQ(from_map.karus_matrices().size(), 2u);

  const RozudavError two(KarusMatrices{NoiseUtils::tensor(id2, id2)});
  // The qubits need not be in ascending order.
  EXPECT_EQ(two.error_karus({1, 0}).karus_matrices().size(), 1u);
  // A two-qubit error needs exactly two qubits, whereas a one-qubit error takes one or two. In the
  // next loop {3, 3} has an allowed length and is refused for the repeated qubit.
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, {1}, {0, 1, 2}})
    EXPECT_TRUE(throws_with([&] { two.error_karus(qubits); }, "error_ops and qubits error.")) << qubits.size();
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, {0, 1, 2}, {3, 3}})
    EXPECT_TRUE(throws_with([&] { one.error_karus(qubits); }, "error_ops and qubits error.")) << qubits.size();
}

TEST(RozudavErrorCombine, TensorOfKrausErrorsPutsThisErrorOnTheFirstQubit) {
  RozudavError a(skewed(5));
  // A different seed from the first error, so exchanging the two qubits would change the result.
  const RozudavError b(skewed(6));
  const RozudavError ab = a.tensor(b);
  EXPECT_EQ(ab.qubit_num(), 2u);
  EXPECT_EQ(ab.error_type(), NoiseOpType::KARUS_MATRICES);
  EXPECT_TRUE(channel::near(channel::superop(ab.one_qubit_karus_matrices()), product_channel(skewed(5), skewed(6)), 1e-12));
  // The operands are unchanged.
  EXPECT_EQ(a.one_qubit_karus_matrices(), skewed(5));
}

TEST(RozudavErrorCombine, TensorOfMapsConcatenatesKeysInQubitOrder) {
  RozudavError x(PauliMap{{"X", 0.1}, {"I", 0.9}});
  const RozudavError z(PauliMap{{"Z", 0.4}, {"I", 0.6}});
  const RozudavError xz = x.tensor(z);
  EXPECT_EQ(xz.qubit_num(), 2u);
  EXPECT_EQ(xz.error_type(), NoiseOpType::PAULI_MAP);
  // Weights multiply: 0.1 * 0.4 = 0.04 for XZ, and 0.9 * 0.4 = 0.36 for IZ.
  EXPECT_DOUBLE_EQ(xz.pauli_map().at("XZ"), 0.04);
  EXPECT_DOUBLE_EQ(xz.pauli_map().at("XI"), 0.06);
  EXPECT_DOUBLE_EQ(xz.pauli_map().at("IZ"), 0.36);
  EXPECT_DOUBLE_EQ(xz.pauli_map().at("II"), 0.54);
  // The map form and the Kraus form of one tensor product are the same channel.
  RozudavError x_kraus(x.one_qubit_karus_matrices());
  // Rebuilding both errors from their operators drops the maps and forces the Kraus path.
  const RozudavError xz_kraus = x_kraus.tensor(RozudavError(z.one_qubit_karus_matrices()));
  EXPECT_TRUE(channel::near(channel::superop(xz.one_qubit_karus_matrices()),
                            channel::superop(xz_kraus.one_qubit_karus_matrices()), 1e-12));
}

TEST(RozudavErrorCombine, TensorRefusals) {
  RozudavError kraus(damping(0.1));
  RozudavError map(PauliMap{{"X", 0.1}, {"I", 0.9}});
  RozudavError two(PauliMap{{"XX", 1.0}});
  // Both errors cover one qubit, so only the differing forms can cause this refusal. The two cases
  // after it use maps on both sides, leaving the qubit number as the cause.
  EXPECT_TRUE(throws_with([&] { kraus.tensor(map); }, "tensor error_type error"));
  EXPECT_TRUE(throws_with([&] { two.tensor(map); }, "tensor qubit num error"));
  EXPECT_TRUE(throws_with([&] { map.tensor(two); }, "tensor qubit num error"));
}

TEST(RozudavErrorCombine, ComposeAndExpandAreChannelProducts) {
  for (uint64_t seed = 10; seed < 13; ++seed) {
    RozudavError a(skewed(seed));
    RozudavError b(skewed(seed + 20));
    // compose: the other error first, then this one; expand: this one first.
    EXPECT_TRUE(channel::near(channel::superop(a.compose(b).one_qubit_karus_matrices()),
                              composed_channel(skewed(seed + 20), skewed(seed)), 1e-12));
    EXPECT_TRUE(channel::near(channel::superop(a.expand(b).one_qubit_karus_matrices()),
                              composed_channel(skewed(seed), skewed(seed + 20)), 1e-12));
    EXPECT_EQ(a.compose(b).error_type(), NoiseOpType::KARUS_MATRICES);
  }
  // Two-qubit errors compose as well.
  RozudavError pair(RozudavError(skewed(1)).tensor(RozudavError(skewed(2))));
  // A permutation that swaps basis states 1 and 3 and leaves 0 and 2 alone.
  const RozudavError cnot_like(KarusMatrices{{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}});
  const RozudavError composed = pair.compose(cnot_like);
  EXPECT_EQ(composed.qubit_num(), 2u);
  // The argument of compose acts first here too, as in the one-qubit case.
  EXPECT_TRUE(channel::near(channel::superop(composed.one_qubit_karus_matrices()),
                            composed_channel(cnot_like.one_qubit_karus_matrices(), pair.one_qubit_karus_matrices()),
                            1e-12));
}

TEST(RozudavErrorCombine, ComposingAMapErrorKeepsItsChannel) {
  // A bare map error has no stored operators; composing must not drop it.
  RozudavError flip(PauliMap{{"X", 0.25}, {"I", 0.75}});
  RozudavError decay(damping(0.4));
  // Written by hand as sqrt(0.75) times the identity and sqrt(0.25) = 0.5 times X, so the
  // expectation does not depend on how the class derives operators from a map.
  const KarusMatrices flip_ops = {{std::sqrt(0.75), 0.0, 0.0, std::sqrt(0.75)}, {0.0, 0.5, 0.5, 0.0}};
  EXPECT_TRUE(channel::near(channel::superop(flip.compose(decay).one_qubit_karus_matrices()),
                            composed_channel(damping(0.4), flip_ops), 1e-12));
  EXPECT_TRUE(channel::near(channel::superop(decay.compose(flip).one_qubit_karus_matrices()),
                            composed_channel(flip_ops, damping(0.4)), 1e-12));
  EXPECT_TRUE(channel::near(channel::superop(flip.expand(decay).one_qubit_karus_matrices()),
                            composed_channel(flip_ops, damping(0.4)), 1e-12));
  // Two map errors: Z after X is the channel of both flips.
  RozudavError zflip(PauliMap{{"Z", 0.5}, {"I", 0.5}});
  // Both sides are bare maps, so both operator lists must be derived before they can be
  // multiplied.
  const RozudavError both = zflip.compose(flip);
  const KarusMatrices z_ops = {{std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5)}, {std::sqrt(0.5), 0.0, 0.0, -std::sqrt(0.5)}};
  EXPECT_TRUE(channel::near(channel::superop(both.one_qubit_karus_matrices()), composed_channel(flip_ops, z_ops), 1e-12));
}

TEST(RozudavErrorCombine, ComposeRefusals) {
  RozudavError one(damping(0.1));
  RozudavError two(KarusMatrices{NoiseUtils::tensor(id2, id2)});
  EXPECT_TRUE(throws_with([&] { one.compose(two); }, "compose qubit num error"));
  // The sizes agree, yet expand still refuses: unlike compose, it takes one-qubit errors only.
  EXPECT_TRUE(throws_with([&] { two.expand(two); }, "expand qubit num error"));
  EXPECT_TRUE(throws_with([&] { one.expand(two); }, "expand qubit num error"));
  // The only product of a raising operator with itself is zero: no channel is left.
  RozudavError raise(KarusMatrices{{0.0, 1.0, 0.0, 0.0}});
  EXPECT_TRUE(throws_with([&] { raise.compose(raise); }, "karus matrices is empty"));
}

TEST(RozudavErrorCombine, InPlaceForms) {
  RozudavError map(PauliMap{{"X", 0.1}, {"I", 0.9}});
  // Planted operators that do not match the map. If the tensor step kept them, the operator count
  // checked below would be 1 instead of 4.
  map.set_karus_matrices({id2});
  map.tensor_inplace();
  EXPECT_EQ(map.qubit_num(), 2u);
  EXPECT_EQ(map.error_type(), NoiseOpType::PAULI_MAP);
  // Each pair of the two keys gives its own entry: XX, XI, IX and II.
  EXPECT_EQ(map.pauli_map().size(), 4u);
  EXPECT_DOUBLE_EQ(map.pauli_map().at("XX"), 0.01);
  // The stored operators are replaced along with everything else.
  EXPECT_EQ(map.one_qubit_karus_matrices().size(), 4u);

  RozudavError kraus(skewed(8));
  kraus.tensor_inplace();
  EXPECT_EQ(kraus.qubit_num(), 2u);
  EXPECT_TRUE(channel::near(channel::superop(kraus.one_qubit_karus_matrices()), product_channel(skewed(8), skewed(8)), 1e-12));

  // An error joined with itself gives the same channel in either order, so one expectation serves
  // both calls.
  for (bool expand : {false, true}) {
    RozudavError twice(skewed(9));
    expand ? twice.expand_inplace() : twice.compose_inplace();
    EXPECT_EQ(twice.error_type(), NoiseOpType::KARUS_MATRICES);
    EXPECT_TRUE(channel::near(channel::superop(twice.one_qubit_karus_matrices()), composed_channel(skewed(9), skewed(9)), 1e-12));
  }
  RozudavError flips(PauliMap{{"Y", 0.5}, {"I", 0.5}});
  flips.compose_inplace();
  EXPECT_EQ(flips.error_type(), NoiseOpType::KARUS_MATRICES);
  // Two Y flips cancel, so the chance of a net flip is 0.5 * 0.5 + 0.5 * 0.5 = 0.5, the same as
  // for one. The type differs from the tensor case: composing turns a map error into Kraus form.
  EXPECT_TRUE(channel::near(channel::superop(flips.one_qubit_karus_matrices()),
                            channel::superop(pauli_y_error(0.5).one_qubit_karus_matrices()), 1e-12));

  RozudavError failing(KarusMatrices{NoiseUtils::tensor(id2, id2)});
  EXPECT_TRUE(throws_with([&] { failing.tensor_inplace(); }, "karus matrices size error"));
  EXPECT_EQ(failing.qubit_num(), 2u);  // unchanged after the refusal
}

TEST(RozudavErrorCombine, StandardChannelsCombine) {
  // Composition keeps both channels of standard errors, whichever form they hold.
  RozudavError depolarizing = depolarizing_error(0.3);
  const RozudavError damp = amplitude_damping_error(0.2);
  const RozudavError composed = depolarizing.compose(damp);
  // Damping acts first, then with weight 0.3 the state is replaced by the mixed state. For diag(0,
  // 1), damping gives diag(0.2, 0.8) and the result is diag(0.29, 0.71).
  const auto expected = [](const Matrix& rho) {
    const Matrix damped = channel::apply_kraus(damping(0.2), rho);
    // The trace factor keeps the function linear for inputs whose trace is not 1. The explicit
    // Matrix evaluates the Eigen expression before the local it refers to goes away.
    return Matrix(0.7 * damped + 0.3 * damped.trace() * Matrix::Identity(2, 2) / 2.0);
  };
  EXPECT_TRUE(channel::near(channel::superop(composed.one_qubit_karus_matrices()), channel::superop_of(expected, 2), 1e-12));
  EXPECT_TRUE(channel::near(channel::completeness(composed.one_qubit_karus_matrices()), Matrix::Identity(2, 2)));
}
