/*
 * Checks each standard noise channel constructor against an action written by hand as a function
 * on 2x2 matrices. The case table pairs a deferred constructor call with the representation it
 * should report and with that function, and two tests walk the table: one goes through the Kraus
 * operators, the other through the Pauli map where there is one. The remaining tests pin limits,
 * exact stored elements and the argument ranges. Tests share no state, since each builds its own
 * errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ChannelMath.h"
#include "Core/Noise/StandardChannels.h"

using namespace Korvo3;
using channel::cd;
using channel::Matrix;
using channel::throws_with;

namespace {

Matrix pauli(char letter) { return reference::pauli(letter); }

// The error is built through a function, so each test constructs its own copy, and a constructor
// that throws does so inside the test rather than while the table is filled.
struct ChannelCase {
  const char* name;
  std::function<RozudavError()> build;
  NoiseOpType type;
  // The textbook action, written out independently of any Kraus list.
  std::function<Matrix(const Matrix&)> textbook;
};

// Parameters cover both ends of each range as well as interior points, because the ends are where
// operators vanish or weights reach 0 or 1.
std::vector<ChannelCase> channel_cases() {
  std::vector<ChannelCase> cases;
  for (double p : {0.0, 0.13, 0.5, 1.0}) {
    for (char letter : {'X', 'Y', 'Z'}) {
      // Captures are by value because the stored functions are called after the loop variables are
      // gone.
      const auto build = [letter, p] {
        return letter == 'X' ? pauli_x_error(p) : letter == 'Y' ? pauli_y_error(p) : pauli_z_error(p);
      };
      cases.push_back({"pauli flip", build, NoiseOpType::PAULI_MAP, [letter, p](const Matrix& rho) {
                         const Matrix s = pauli(letter);
                         // The explicit Matrix forces Eigen to evaluate here; a bare expression
                         // would still refer to the local s after the lambda returned.
                         return Matrix((1 - p) * rho + p * s * rho * s.adjoint());
                       }});
    }
  }
  // The range runs to 4/3, not 1: the identity weight is 1 - 3p/4, which reaches 0 there while X,
  // Y and Z each weigh 1/3.
  for (double p : {0.0, 0.3, 1.0, 4.0 / 3.0}) {
    cases.push_back({"depolarizing", [p] { return depolarizing_error(p); }, NoiseOpType::PAULI_MAP,
                     [p](const Matrix& rho) {
                       // The trace factor keeps the formula linear, so it also holds for inputs
                       // whose trace is not one.
                       return Matrix((1 - p) * rho + p * rho.trace() * Matrix::Identity(2, 2) / 2.0);
                     }});
  }
  for (double g : {0.0, 0.25, 1.0}) {
    cases.push_back({"amplitude damping", [g] { return amplitude_damping_error(g); }, NoiseOpType::KARUS_MATRICES,
                     [g](const Matrix& rho) {
                       Matrix out(2, 2);
                       // Eigen fills row by row. With g = 0.25, a pure |1> becomes diag(0.25,
                       // 0.75), and coherences shrink by sqrt(0.75).
                       out << rho(0, 0) + g * rho(1, 1), std::sqrt(1 - g) * rho(0, 1), std::sqrt(1 - g) * rho(1, 0),
                           (1 - g) * rho(1, 1);
                       return out;
                     }});
    cases.push_back({"phase damping", [g] { return phase_damping_error(g); }, NoiseOpType::PAULI_MAP,
                     [g](const Matrix& rho) {
                       // Populations stay put and only coherences shrink. A Z flip with
                       // probability q scales them by 1 - 2q, so the matching map weight is q = (1
                       // - sqrt(1 - g)) / 2.
                       Matrix out = rho;
                       out(0, 1) *= std::sqrt(1 - g);
                       out(1, 0) *= std::sqrt(1 - g);
                       return out;
                     }});
  }
  struct Times {
    double t1, t2, t;
  };
  // In order: T2 below T1, the limit T2 = 2 T1, dephasing much faster than decay, and zero
  // duration, which must give the identity.
  for (Times times : {Times{5.0, 3.0, 1.0}, Times{2.0, 4.0, 0.7}, Times{1.0, 0.1, 0.05}, Times{3.0, 3.0, 0.0}}) {
    cases.push_back({"decoherence", [times] { return decoherence_error(times.t1, times.t2, times.t); },
                     NoiseOpType::KARUS_MATRICES, [times](const Matrix& rho) {
                       // This is the probability that |1> survives. For T1 = 2, T2 = 4, t = 0.7 it
                       // is exp(-0.35), about 0.705, and coherence is exp(-0.175), about 0.839,
                       // its square root: pure amplitude damping.
                       const double decay = std::exp(-times.t / times.t1);
                       const double coherence = std::exp(-times.t / times.t2);
                       Matrix out(2, 2);
                       out << rho(0, 0) + (1 - decay) * rho(1, 1), coherence * rho(0, 1), coherence * rho(1, 0),
                           decay * rho(1, 1);
                       return out;
                     }});
  }
  return cases;
}

}  // namespace

TEST(StandardChannels, KrausListsMatchTheTextbookChannel) {
  for (const auto& c : channel_cases()) {
    const RozudavError error = c.build();
    EXPECT_EQ(error.qubit_num(), 1u) << c.name;
    EXPECT_EQ(error.error_type(), c.type) << c.name;
    const KarusMatrices kraus = error.one_qubit_karus_matrices();
    // The sum of K^dagger K must be the identity, or the channel would not preserve the trace.
    EXPECT_TRUE(channel::near(channel::completeness(kraus), Matrix::Identity(2, 2))) << c.name;
    EXPECT_TRUE(channel::near(channel::superop(kraus), channel::superop_of(c.textbook, 2))) << c.name;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const Matrix rho = channel::random_density(2, seed);
      EXPECT_TRUE(channel::near(channel::apply_kraus(kraus, rho), c.textbook(rho))) << c.name;
    }
  }
}

TEST(StandardChannels, PauliMapsAreTheSameChannelAsTheirKrausLists) {
  for (const auto& c : channel_cases()) {
    const RozudavError error = c.build();
    // Amplitude damping and decoherence are held as Kraus operators, so they have no map to
    // compare.
    if (error.error_type() != NoiseOpType::PAULI_MAP) continue;
    double total = 0;
    for (const auto& entry : error.pauli_map()) total += entry.second;
    EXPECT_NEAR(total, 1.0, 1e-15) << c.name;
    const auto map_channel = [&](const Matrix& rho) { return channel::apply_map(error.pauli_map(), rho); };
    EXPECT_TRUE(channel::near(channel::superop_of(map_channel, 2), channel::superop_of(c.textbook, 2))) << c.name;
  }
}

TEST(StandardChannels, DecayChannelsTakeOneToZeroAndKeepTheTrace) {
  Matrix one = Matrix::Zero(2, 2);
  one(1, 1) = 1;
  Matrix zero = Matrix::Zero(2, 2);
  zero(0, 0) = 1;
  const RozudavError full_damping = amplitude_damping_error(1.0);
  EXPECT_TRUE(channel::near(channel::apply_kraus(full_damping.one_qubit_karus_matrices(), one), zero));
  // A long gate relaxes everything.
  const RozudavError relaxed = decoherence_error(1.0, 1.0, 200.0);
  // exp(-200) is far below the tolerance, so what is left in |1> cannot show.
  EXPECT_TRUE(channel::near(channel::apply_kraus(relaxed.one_qubit_karus_matrices(), one), zero, 1e-12));
  for (const RozudavError& error : {amplitude_damping_error(0.4), decoherence_error(2.0, 1.5, 0.8)}) {
    const Matrix out = channel::apply_kraus(error.one_qubit_karus_matrices(), one);
    EXPECT_NEAR(out.trace().real(), 1.0, 1e-14);
    // The expected populations of |0> are 0.4 and 1 - exp(-0.4), about 0.33, so both clear the
    // bound.
    EXPECT_GT(out(0, 0).real(), 0.3);
    // Decay only ever lowers: no operator raises |0> to |1>.
    for (const auto& k : channel::to_eigen(error.one_qubit_karus_matrices())) {
      EXPECT_EQ(k(1, 0), cd(0.0)) << "an operator raising |0> to |1>";
    }
  }
}

TEST(StandardChannels, StoredElementsAndEdges) {
  const KarusMatrices x0 = pauli_x_error(0.0).one_qubit_karus_matrices();
  const KarusMatrix id = {1.0, 0.0, 0.0, 1.0};
  // An operator of zero weight stays in the list as a zero matrix, so the list length does not
  // depend on p.
  EXPECT_EQ(x0, (KarusMatrices{id, KarusMatrix(4, 0.0)}));
  EXPECT_EQ(pauli_x_error(1.0).one_qubit_karus_matrices(), (KarusMatrices{KarusMatrix(4, 0.0), {0.0, 1.0, 1.0, 0.0}}));
  const RozudavError x1 = pauli_x_error(1.0);
  EXPECT_DOUBLE_EQ(x1.pauli_map().at("X"), 1.0);
  EXPECT_DOUBLE_EQ(x1.pauli_map().at("I"), 0.0);

  const RozudavError depolarizing = depolarizing_error(1.0);
  ASSERT_EQ(depolarizing.pauli_map().size(), 4u);
  for (const char* key : {"X", "Y", "Z", "I"}) EXPECT_DOUBLE_EQ(depolarizing.pauli_map().at(key), 0.25) << key;
  const KarusMatrices depolarizing_kraus = depolarizing.one_qubit_karus_matrices();
  ASSERT_EQ(depolarizing_kraus.size(), 4u);
  // Each operator is half a Pauli matrix, whose first row has a single entry of modulus 1/2;
  // std::norm squares it to 0.25.
  for (const auto& k : depolarizing_kraus) EXPECT_NEAR(std::norm(k[0]) + std::norm(k[1]), 0.25, 1e-15);

  EXPECT_DOUBLE_EQ(phase_damping_error(0.0).pauli_map().at("Z"), 0.0);
  EXPECT_DOUBLE_EQ(phase_damping_error(1.0).pauli_map().at("Z"), 0.5);
  EXPECT_DOUBLE_EQ(phase_damping_error(1.0).pauli_map().at("I"), 0.5);

  const KarusMatrices damping = amplitude_damping_error(1.0).one_qubit_karus_matrices();
  ASSERT_EQ(damping.size(), 2u);
  // K0 is diag(1, sqrt(1 - g)) and K1 holds sqrt(g) in row 0, column 1, so g = 1 leaves a single 1
  // in each.
  EXPECT_EQ(damping[0], (KarusMatrix{1.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(damping[1], (KarusMatrix{0.0, 1.0, 0.0, 0.0}));

  // t = 0: the identity and three zero operators, kept as built.
  const KarusMatrices still = decoherence_error(2.0, 3.0, 0.0).one_qubit_karus_matrices();
  ASSERT_EQ(still.size(), 4u);
  EXPECT_EQ(still[0], id);
  for (size_t k = 1; k < 4; ++k) EXPECT_EQ(still[k], KarusMatrix(4, 0.0)) << k;
  // T2 = 2 T1: no pure dephasing left, so the second and fourth operators vanish.
  const KarusMatrices pure = decoherence_error(1.5, 3.0, 0.4).one_qubit_karus_matrices();
  ASSERT_EQ(pure.size(), 4u);
  EXPECT_EQ(pure[1], KarusMatrix(4, 0.0));
  EXPECT_EQ(pure[3], KarusMatrix(4, 0.0));
  EXPECT_NE(pure[2], KarusMatrix(4, 0.0));
}

TEST(StandardChannels, ArgumentsOutsideTheirRangeAreRefused) {
  // Every ordered comparison with NaN is false, so a range check that only asks whether a value is
  // too small or too large would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::function<void()>> refused = {
      [] { pauli_x_error(-0.1); },
      [] { pauli_y_error(1.1); },
      [=] { pauli_z_error(nan); },
      [] { depolarizing_error(1.4); },
      [] { depolarizing_error(-1e-9); },
      [] { amplitude_damping_error(1.5); },
      [] { phase_damping_error(-0.2); },
      [] { decoherence_error(1.0, 2.5, 0.1); },
      [] { decoherence_error(0.0, 0.0, 0.1); },
      [] { decoherence_error(1.0, 1.0, -0.1); },
      [=] { decoherence_error(1.0, nan, 0.1); },
  };
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_THROW(refused[i](), std::invalid_argument) << i;
  // Both upper limits are themselves allowed: p = 4/3 and T2 = 2 T1 exactly.
  EXPECT_NO_THROW(depolarizing_error(4.0 / 3.0));
  EXPECT_NO_THROW(decoherence_error(1.0, 2.0, 5.0));
}
