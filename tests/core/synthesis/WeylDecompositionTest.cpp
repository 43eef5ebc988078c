/*
 * Checks the factorisation of a 4x4 unitary into a phase, local gates before and after, and an
 * interaction with coordinates a, b and c. A test typically builds a matrix from a seed or from a
 * known point, constructs TwoQubitWeylDecomposition from it, multiplies the factors back together
 * through rebuilt() and measures the distance to the input. Around that, the tests pin the
 * coordinates to their chamber, to exact special families and to bit-identical repeats, and probe
 * the helper methods and the refused inputs directly. The table of special points serves both the
 * exact and the perturbed runs.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using Korvo3::TwoQubitWeylDecomposition;
using reference::kron;
using reference::random_unitary;

constexpr double kQuarterPi = M_PI / 4;

// Multiplies the factors in operator order: the before gates act first and so stand rightmost,
// then the interaction, then the after gates. The q1 factor is the left operand of each Kronecker
// product, so q1 is the high bit of the matrix index. Swapping the operands would compare against
// the wrong qubit order.
Matrix rebuilt(const TwoQubitWeylDecomposition& w) {
  return std::polar(1.0, w.global_phase) * kron(w.after_q1, w.after_q0) * interaction(w.a, w.b, w.c) *
         kron(w.before_q1, w.before_q0);
}

class WeylDecomposition : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test's result does not depend on which tests ran
  // earlier in the process.
  void SetUp() override { Korvo3::internal::reseed_random_generator(20261212); }
};

// Uses distance_with_phase, so a wrong global_phase fails here even when the gates are right.
TEST_F(WeylDecomposition, HaarRandomUnitariesRebuildWithTheirPhaseInsideTheChamber) {
  double worst = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const Matrix U = random_unitary(4, seed);
    const TwoQubitWeylDecomposition w(U, 1e-15);
    worst = std::max(worst, distance_with_phase(rebuilt(w), U));
    // These three lines state the chamber pi/4 >= a >= b >= |c|. Only c may be negative, and the
    // 1e-12 slack admits rounding on a boundary.
    EXPECT_GE(kQuarterPi + 1e-12, w.a) << seed;
    EXPECT_GE(w.a + 1e-12, w.b) << seed;
    EXPECT_GE(w.b + 1e-12, std::abs(w.c)) << seed;
    EXPECT_FALSE(w.flipped);
  }
  EXPECT_LT(worst, 1e-9);
  RecordProperty("worst_haar_reconstruction", scientific(worst));
}

// Local gates on either side change the before and after factors but not the interaction, so both
// decompositions must agree on a, b and c. The offsets 500 and 900 give the two sides different
// seeds.
TEST_F(WeylDecomposition, CoordinatesAreLocalInvariants) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Matrix U = random_unitary(4, seed);
    const TwoQubitWeylDecomposition plain(U, 1e-15);
    const TwoQubitWeylDecomposition dressed(random_local(seed + 500) * U * random_local(seed + 900), 1e-15);
    EXPECT_NEAR(plain.a, dressed.a, 1e-9) << seed;
    EXPECT_NEAR(plain.b, dressed.b, 1e-9) << seed;
    EXPECT_NEAR(plain.c, dressed.c, 1e-9) << seed;
  }
}

// Which factors a specialisation pins to the identity or to a shape.
enum class Shape { General, Identity, BeforeIdentity, BeforeHighIdentity };

// One matrix with the chamber coordinates it must decompose to and the factors its specialisation
// must leave as exact identities.
struct SpecialPoint {
  const char* name;
  Matrix matrix;
  double a, b, c;
  bool c_sign_free;  // on the face a = pi/4 the points (a, b, c) and (a, b, -c) are equivalent
  Shape shape;
};

// Apart from the named gates, each matrix is built from the coordinates it is expected to return,
// and each has its own seeds for the local gates, so the decomposition has to undo the dressing
// before it can recognise the family.
std::vector<SpecialPoint> special_points() {
  const double q = kQuarterPi;
  return {
      {"identity", locally_equivalent(0, 0, 0, 11), 0, 0, 0, false, Shape::Identity},
      {"cnot", random_local(12) * cnot_low_control() * random_local(13), q, 0, 0, false, Shape::General},
      {"cz", random_local(14) * cz() * random_local(15), q, 0, 0, false, Shape::General},
      {"iswap", random_local(16) * iswap() * random_local(17), q, q, 0, false, Shape::General},
      {"swap", random_local(18) * swap() * random_local(19), q, q, q, false, Shape::BeforeIdentity},
      {"partial swap", locally_equivalent(0.3, 0.3, 0.3, 20), 0.3, 0.3, 0.3, false, Shape::BeforeHighIdentity},
      {"partial swap flipped", locally_equivalent(0.3, 0.3, -0.3, 21), 0.3, 0.3, -0.3, false,
       Shape::BeforeHighIdentity},
      {"controlled", locally_equivalent(0.5, 0, 0, 22), 0.5, 0, 0, false, Shape::General},
      {"mirror controlled", locally_equivalent(q, q, 0.2, 23), q, q, 0.2, true, Shape::General},
      {"fsim aab", locally_equivalent(0.5, 0.5, 0.1, 24), 0.5, 0.5, 0.1, false, Shape::General},
      {"fsim abb", locally_equivalent(0.6, 0.3, 0.3, 25), 0.6, 0.3, 0.3, false, Shape::General},
      {"fsim abmb", locally_equivalent(0.6, 0.3, -0.3, 26), 0.6, 0.3, -0.3, false, Shape::General},
      {"generic", locally_equivalent(0.7, 0.4, 0.1, 27), 0.7, 0.4, 0.1, false, Shape::General},
  };
}

// Coordinates are compared within the tolerance, but pinned factors must be exactly the identity,
// because a specialisation assigns them rather than computing them to rounding.
void expect_point(const TwoQubitWeylDecomposition& w, const SpecialPoint& p, double tolerance) {
  EXPECT_NEAR(w.a, p.a, tolerance) << p.name;
  EXPECT_NEAR(w.b, p.b, tolerance) << p.name;
  // With a free sign only |w.c| is compared, so p.c must be given as non-negative, as in the 0.2
  // of "mirror controlled".
  EXPECT_NEAR(p.c_sign_free ? std::abs(w.c) : w.c, p.c, tolerance) << p.name;
  const Matrix I = Matrix::Identity(2, 2);
  // The cases run from strictest to loosest and fall through on purpose: Identity checks zero
  // coordinates, then before_q0, then before_q1, while BeforeHighIdentity checks before_q1 alone.
  // Reordering them would change which checks a shape gets.
  switch (p.shape) {
    case Shape::Identity: EXPECT_EQ(w.a, 0.0); EXPECT_EQ(w.b, 0.0); EXPECT_EQ(w.c, 0.0); [[fallthrough]];
    case Shape::BeforeIdentity: EXPECT_EQ(w.before_q0, I) << p.name; [[fallthrough]];
    case Shape::BeforeHighIdentity: EXPECT_EQ(w.before_q1, I) << p.name; break;
    case Shape::General: break;
  }
}

TEST_F(WeylDecomposition, SpecialPointsLandOnTheirFamilyAndRebuildWithPhase) {
  double worst = 0;
  for (const auto& p : special_points()) {
    const TwoQubitWeylDecomposition w(p.matrix, 1e-15);
    expect_point(w, p, 1e-9);
    const double error = distance_with_phase(rebuilt(w), p.matrix);
    worst = std::max(worst, error);
    EXPECT_LT(error, 1e-9) << p.name;
  }
  RecordProperty("worst_special_reconstruction", scientific(worst));
}

// Each input sits about 1e-6 off a family, near enough to be taken as a member. The comparisons
// are exact since the coordinates must be moved onto the family, not merely be close to it.
TEST_F(WeylDecomposition, SpecialisationsMoveCoordinatesExactlyOntoTheFamily) {
  const double q = kQuarterPi;
  const TwoQubitWeylDecomposition controlled(locally_equivalent(0.5, 1e-6, -1e-6, 3), 1e-15);
  EXPECT_EQ(controlled.b, 0.0);
  EXPECT_EQ(controlled.c, 0.0);
  // The first coordinate is given slightly smaller than the second, so this input also lies
  // outside the ordering a >= b.
  const TwoQubitWeylDecomposition mirror(locally_equivalent(q - 1e-6, q, 0.2, 4), 1e-15);
  EXPECT_EQ(mirror.a, q);
  EXPECT_EQ(mirror.b, q);
  const TwoQubitWeylDecomposition aab(locally_equivalent(0.5 + 1e-6, 0.5, 0.1, 5), 1e-15);
  EXPECT_EQ(aab.a, aab.b);
  const TwoQubitWeylDecomposition abb(locally_equivalent(0.6, 0.3 + 1e-6, 0.3, 6), 1e-15);
  EXPECT_EQ(abb.b, abb.c);
  const TwoQubitWeylDecomposition abmb(locally_equivalent(0.6, 0.3 + 1e-6, -0.3, 7), 1e-15);
  EXPECT_EQ(abmb.b, -abmb.c);
  const TwoQubitWeylDecomposition partial(locally_equivalent(0.3 + 1e-6, 0.3, 0.3 - 1e-6, 8), 1e-15);
  EXPECT_EQ(partial.a, partial.b);
  EXPECT_EQ(partial.b, partial.c);
}

// Snapping to a family moves the matrix by about the size of the perturbation, so a plain distance
// bound of 1e-9 would fail. The trace infidelity grows with the square of that shift: 1e-5 costs
// only about 1e-10.
TEST_F(WeylDecomposition, PerturbedSpecialPointsKeepTraceFidelity) {
  double worst = 0;
  for (double size : {1e-7, 1e-6, 1e-5}) {
    // Restarting here gives a special point the same seed at every size, so the sizes differ only
    // in magnitude.
    uint64_t seed = 300;
    for (const auto& p : special_points()) {
      const Matrix U = perturbed(p.matrix, size, ++seed);
      const TwoQubitWeylDecomposition w(U, 1e-15);
      const double error = trace_infidelity(rebuilt(w), U);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-9) << p.name << " perturbed by " << size;
    }
  }
  RecordProperty("worst_perturbed_infidelity", scientific(worst));
}

TEST_F(WeylDecomposition, SwapTakesBothBranchesDependingOnTheLocalGates) {
  bool saw_flipped = false, saw_plain = false;
  // Stops as soon as both branches were seen; if 40 seeds do not reach both, the expectations
  // after the loop fail.
  for (uint64_t seed = 1; seed <= 40 && !(saw_flipped && saw_plain); ++seed) {
    const Matrix U = random_local(seed * 31) * swap() * random_local(seed * 37);
    const TwoQubitWeylDecomposition w(U, 1e-15);
    (w.flipped ? saw_flipped : saw_plain) = true;
    EXPECT_EQ(w.a, kQuarterPi);
    EXPECT_EQ(w.c, kQuarterPi);
    EXPECT_LT(distance_with_phase(rebuilt(w), U), 1e-9) << seed;
  }
  EXPECT_TRUE(saw_flipped);
  EXPECT_TRUE(saw_plain);
}

// Equal or almost equal coordinates make eigenvalues coincide, where eigenvectors are not unique
// and a careless choice would not split into local gates.
TEST_F(WeylDecomposition, RepeatedAndNearlyRepeatedEigenvalues) {
  struct Case {
    const char* name;
    Matrix matrix;
  };
  const Case cases[] = {
      {"plain product", random_local(40)},
      {"identity", Matrix::Identity(4, 4)},
      {"cnot", cnot_low_control()},
      {"cnot class", random_local(41) * cnot_low_control() * random_local(42)},
      {"a and b 1e-9 apart", locally_equivalent(0.5, 0.5 - 1e-9, 0.1, 43)},
      {"b and c 1e-9 apart", locally_equivalent(0.6, 0.2, 0.2 - 1e-9, 44)},
      {"near identity", locally_equivalent(1e-9, 0, 0, 45)},
      {"near swap", locally_equivalent(kQuarterPi, kQuarterPi, kQuarterPi - 1e-9, 46)},
  };
  for (const auto& c : cases) {
    const TwoQubitWeylDecomposition w(c.matrix, 1e-15);
    // Infidelity is quadratic in the deviation, so 1e-9 still allows a deviation of some 1e-5; the
    // looser bound of 1e-4 on the distance below matches that scale.
    EXPECT_LT(trace_infidelity(rebuilt(w), c.matrix), 1e-9) << c.name;
    EXPECT_LT(distance_up_to_phase(rebuilt(w), c.matrix), 1e-4) << c.name;
  }
  // Relies on random_local giving the same matrix for the same seed. A product of local gates has
  // no interaction, so a must be exactly zero and the phase must be recovered too.
  const TwoQubitWeylDecomposition product(random_local(40), 1e-15);
  EXPECT_EQ(product.a, 0.0);
  EXPECT_LT(distance_with_phase(rebuilt(product), random_local(40)), 1e-9);
}

TEST_F(WeylDecomposition, NearlyUnitaryInputsAreTakenAtTheirClosestUnitary) {
  std::mt19937_64 engine(8);
  std::normal_distribution<double> normal;
  for (double noise : {1e-13, 1e-10, 1e-8, 1e-6, 1e-5}) {
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      const Matrix exact = seed == 1 ? cnot_low_control() : random_unitary(4, seed + 60);
      Matrix U = exact;
      // The noise hits each entry independently, so U is no longer unitary. The result is compared
      // with the matrix before the noise, and the bound of 100 * noise lets the error grow only
      // linearly with it.
      for (Eigen::Index i = 0; i < U.size(); ++i) U.data()[i] += noise * cd(normal(engine), normal(engine));
      const TwoQubitWeylDecomposition w(U, 1e-15);
      EXPECT_LT(distance_up_to_phase(rebuilt(w), exact), 100 * noise) << noise << " seed " << seed;
    }
  }
}

TEST_F(WeylDecomposition, ReproducibleAfterReseed) {
  const Matrix U = random_unitary(4, 77);
  Korvo3::internal::reseed_random_generator(5);
  const TwoQubitWeylDecomposition first(U, 1e-15);
  Korvo3::internal::reseed_random_generator(5);
  const TwoQubitWeylDecomposition second(U, 1e-15);
  EXPECT_EQ(first.before_q0, second.before_q0);
  EXPECT_EQ(first.after_q1, second.after_q1);
  EXPECT_EQ(first.global_phase, second.global_phase);
}

// Each decomposition draws its combinations from the same start, so a
// matrix's factors do not depend on what was decomposed before it or on
// which thread: the same bits after others, on another thread, and again.
TEST_F(WeylDecomposition, SameBitsWhateverWasDecomposedBeforeAndOnAnyThread) {
  // Compares with == on purpose: a tolerance would hide a dependence on earlier draws that changes
  // only the last bits.
  const auto same = [](const TwoQubitWeylDecomposition& x, const TwoQubitWeylDecomposition& y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.global_phase == y.global_phase &&
           x.before_q0 == y.before_q0 && x.before_q1 == y.before_q1 && x.after_q0 == y.after_q0 &&
           x.after_q1 == y.after_q1;
  };
  for (uint64_t seed : {3u, 41u, 77u}) {
    const Matrix U = random_unitary(4, seed);
    const TwoQubitWeylDecomposition first(U, 1e-15);
    // The results are dropped; these decompositions exist only to disturb any state that could
    // carry over to the next one.
    for (uint64_t other = 1; other <= 20; ++other) {
      const TwoQubitWeylDecomposition between(random_unitary(4, 1000 + other), 1e-15);
    }
    const TwoQubitWeylDecomposition later(U, 1e-15);
    std::optional<TwoQubitWeylDecomposition> elsewhere;
    // The join comes before elsewhere is read, so the optional is filled by then and there is no
    // race on it.
    std::thread([&] { elsewhere.emplace(U, 1e-15); }).join();
    EXPECT_TRUE(same(first, later)) << seed;
    EXPECT_TRUE(same(first, *elsewhere)) << seed;
  }
}

TEST_F(WeylDecomposition, HelpersOfTheSpecialisation) {
  TwoQubitWeylDecomposition w;
  // Three equal coordinates already are a partial swap, so the closest one must be the value
  // itself.
  for (double x : {0.0, 0.1, 0.3, kQuarterPi}) EXPECT_NEAR(w._closest_partial_swap(x, x, x), x, 1e-16);
  w.a = 0.3;
  w.b = 0.2;
  w.c = 0.1;
  EXPECT_EQ(w._is_close(0.3, 0.2, 0.1), 1.0);
  // A shift of 1e-5 lowers the fidelity by about 0.8e-10 and still counts as close; 1e-3 lowers it
  // by about 0.8e-6 and does not.
  EXPECT_EQ(w._is_close(0.3 + 1e-5, 0.2, 0.1), 1.0);
  EXPECT_EQ(w._is_close(0.3 + 1e-3, 0.2, 0.1), 0.0);
  std::vector<double> coordinates{0.1, 1.0, 2.0}, untouched{1, 2, 3, 4};
  Eigen::Matrix4cd vectors = Eigen::Matrix4cd::Identity();
  w.reorder_to_weyl_chamber(coordinates, untouched, vectors);
  EXPECT_EQ(coordinates[0], 0.1);
  // 1.0 lies above pi/4, so it is reflected to pi/2 - 1.0, about 0.571.
  EXPECT_DOUBLE_EQ(coordinates[1], M_PI / 2 - 1.0);
  EXPECT_EQ(coordinates[2], 2.0);  // fmod(2, pi/2) = 0.43 is below pi/4
  EXPECT_EQ(untouched, (std::vector<double>{1, 2, 3, 4}));
}

// The closeness of a family is a trace fidelity of the coordinates'
// differences, which a difference near any multiple of pi/2 can keep at 1:
// (pi/2, pi/2, pi/2) and (pi, 0, 0) are as close as (0, 0, 0).
TEST_F(WeylDecomposition, ClosenessIsTheTraceFidelityOfTheDifferencesNearEveryQuarterTurn) {
  // This is (4 + |trace|^2) / 20 with trace = 4 * (re + i * im). For (pi/2, pi/2, pi/2) re is 0
  // and im is 1, giving 1; for (pi/2, 0, 0) both vanish, giving 0.2.
  const auto fidelity = [](double da, double db, double dc) {
    const double re = std::cos(da) * std::cos(db) * std::cos(dc), im = std::sin(da) * std::sin(db) * std::sin(dc);
    return (4 + 16 * (re * re + im * im)) / 20;
  };
  struct Row {
    double da, db, dc;
  };
  const double h = M_PI / 2;
  const Row turns[] = {{0, 0, 0}, {h, h, h}, {-h, h, -h}, {2 * h, 0, 0}, {0, 2 * h, -2 * h}, {h, 0, 0}, {h, h, 0},
                       {4 * h, 0, 2 * h}, {3 * h, h, -h}};
  // Well inside the closeness (1e-5), well outside it (1e-4), and about
  // the 1e-3 from a quarter turn past which no family is rated.
  const Row offsets[] = {{0, 0, 0},       {1e-5, 0, 0},     {0, -1e-5, 1e-5}, {1e-4, 0, 0}, {0, 0, -1e-4},
                         {9.9e-4, 0, 0},  {0, 1.01e-3, 0},  {0, 0, -2e-3},    {0.3, 0, 0},  {1e-5, 1e-5, -1e-5}};
  TwoQubitWeylDecomposition w;
  w.a = 0.6;
  w.b = 0.35;
  w.c = -0.2;
  int close = 0;
  for (const Row& turn : turns)
    for (const Row& offset : offsets) {
      const double da = turn.da + offset.da, db = turn.db + offset.db, dc = turn.dc + offset.dc;
      const bool expected = fidelity(da, db, dc) >= 1 - 1e-9;
      close += expected;
      // Subtracting the differences from w's own coordinates makes the method see da, db and dc
      // again, up to rounding.
      EXPECT_EQ(w._is_close(w.a - da, w.b - db, w.c - dc), expected ? 1.0 : 0.0)
          << "differences " << da << ", " << db << ", " << dc;
    }
  // Seven of the nine turns have fidelity 1, and four offsets keep it within 1e-9, so 28 pairs
  // count as close.
  EXPECT_GT(close, 20);  // the table reaches both verdicts
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so the verdict must come out as not close rather than slip
  // through a negated test.
  EXPECT_EQ(w._is_close(nan, w.b, w.c), 0.0);
  EXPECT_EQ(w._is_close(w.a - 1e7 * M_PI, w.b, w.c), fidelity(1e7 * M_PI, 0, 0) >= 1 - 1e-9 ? 1.0 : 0.0);
}

TEST_F(WeylDecomposition, RefusesMatricesThatAreNotFourByFourUnitaries) {
  const std::string text = "TwoQubitWeylDecomposition: expected a 4x4 unitary matrix.";
  reference::expect_error<std::invalid_argument>([] { TwoQubitWeylDecomposition(Matrix::Identity(2, 2), 1e-15); },
                                                 text);
  reference::expect_error<std::invalid_argument>([] { TwoQubitWeylDecomposition(Matrix::Identity(4, 3), 1e-15); },
                                                 text);
  // The shape is right here, but the product with its adjoint is about 1.002 times the identity,
  // far beyond the noise accepted above.
  reference::expect_error<std::invalid_argument>(
      [] { TwoQubitWeylDecomposition(1.001 * Matrix::Identity(4, 4), 1e-15); }, text);
  Matrix nan = Matrix::Identity(4, 4);
  nan(1, 2) = std::nan("");
  reference::expect_error<std::invalid_argument>([&] { TwoQubitWeylDecomposition(nan, 1e-15); }, text);
}

}  // namespace
