/*
 * Checks the one-qubit and local-gate algebra under the two-qubit synthesis: the magic basis
 * change, the split of a product gate into its two factors, Euler angles in the ZYZ and XYX forms,
 * remainders, and the distance and identity tests for matrices. Most tests build a matrix from
 * known parts, take it apart with the library and multiply the results back together. Others hold
 * exact values, signs of zeros, refusals and degenerate shapes to what callers may see.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <unsupported/Eigen/KroneckerProduct>

#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Utils/MatrixDistance.h"
#include "core/synthesis/SynthesisTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace synthesis_test;
using reference::kron;
using reference::pauli;
using reference::random_unitary;
using reference::rotation;

const cd kI(0, 1);

// e^(i phase) RZ(phi) RY(theta) RZ(lambda). The parameters stand in the order params_zyz_inner
// returns them, theta first, which is not the order of the factors.
Matrix zyz(double theta, double phi, double lambda, double phase) {
  return std::polar(1.0, phase) * rotation(pauli('Z'), phi) * rotation(pauli('Y'), theta) *
         rotation(pauli('Z'), lambda);
}

// The same composition with X in place of Z for the outer rotations, to rebuild what
// params_xyx_inner returns.
Matrix xyx(double theta, double phi, double lambda, double phase) {
  return std::polar(1.0, phase) * rotation(pauli('X'), phi) * rotation(pauli('Y'), theta) *
         rotation(pauli('X'), lambda);
}

TEST(MagicBasis, ConstantsAreIPauli) {
  EXPECT_LT((Matrix(Korvo3::IPX) - kI * pauli('X')).norm(), 1e-15);
  EXPECT_LT((Matrix(Korvo3::IPY) - kI * pauli('Y')).norm(), 1e-15);
  EXPECT_LT((Matrix(Korvo3::IPZ) - kI * pauli('Z')).norm(), 1e-15);
}

TEST(MagicBasis, RoundTripAndRealisesLocalGatesAsRealOrthogonal) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const Eigen::Matrix4cd U = random_unitary(4, seed);
    const Eigen::Matrix4cd there = Korvo3::transform_to_magic_basis(U, true);
    EXPECT_LT((Korvo3::transform_to_magic_basis(there, false) - U).norm(), 1e-13);
    // The defining property of the magic basis: special local gates become real.
    Matrix a = random_unitary(2, seed + 50), b = random_unitary(2, seed + 80);
    // Dividing a 2x2 matrix by the root of its determinant makes the determinant 1. Without this,
    // the leftover phase would make the transformed matrix complex. Either root will do, since a
    // change of sign keeps a real matrix real.
    a /= std::sqrt(a.determinant());
    b /= std::sqrt(b.determinant());
    const Eigen::Matrix4cd local = Korvo3::transform_to_magic_basis(kron(a, b), true);
    EXPECT_LT(local.imag().norm(), 1e-13);
  }
}

TEST(ProductSplit, RebuildsRandomProductsFromEitherBlock) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    Matrix a = random_unitary(2, seed);
    const Matrix b = random_unitary(2, seed + 100);
    // Even seeds: |a00|^2 < 0.1, so the split has to use the second block.
    if (seed % 2 == 0) a = rotation(pauli('Y'), M_PI - 0.3 * seed / 30.0) * rotation(pauli('Z'), seed);
    // The top left block of a ⊗ b is a00 b, so its determinant has modulus |a00|^2. At seed 30
    // that is sin(0.15)^2, about 0.022, and the block is too weak to read b from.
    const Matrix U = std::polar(1.0, 0.1 * seed) * kron(a, b);
    if (seed % 2 == 0) {
      ASSERT_LT(std::norm(a(0, 0)), 0.1);
    }
    // Both factors come back with determinant 1 and the remaining phase apart, so all three are
    // needed to rebuild U.
    const auto [L, R, phase] = Korvo3::decompose_two_qubit_product_gate(U);
    EXPECT_NEAR(std::abs(L.determinant() - 1.0), 0.0, 1e-13);
    EXPECT_NEAR(std::abs(R.determinant() - 1.0), 0.0, 1e-13);
    EXPECT_LT(distance_with_phase(std::polar(1.0, phase) * kron(L, R), U), 1e-12) << "seed " << seed;
  }
}

// Products of gates with exact zeros and units, their zeros signed either way:
// the split's block of U (I ⊗ R†) then has parts that are zeros, whose signs
// the full product decides; the split gives that product's entries to the
// last bit, signs of zeros included.
TEST(ProductSplit, TakesTheFullProductsEntriesWhereTheyHaveZeroParts) {
  const Matrix h = (Matrix(2, 2) << 1, 1, 1, -1).finished() / std::sqrt(2.0);
  const Matrix s = (Matrix(2, 2) << 1, 0, 0, kI).finished();
  const Matrix gates[] = {Matrix::Identity(2, 2), pauli('X'), pauli('Y'), pauli('Z'), h, s, h * s,
                          random_unitary(2, 3)};
  // == holds 0.0 and -0.0 to be equal, so the sign bits are compared separately.
  const auto same_bits = [](cd x, cd y) {
    return std::signbit(x.real()) == std::signbit(y.real()) && std::signbit(x.imag()) == std::signbit(y.imag()) &&
           x == y;
  };
  int with_zero_parts = 0;
  std::mt19937_64 signs(20261218);
  // Eight gates on each side and four signings make 256 products. Signing 0 keeps the zeros as the
  // Kronecker product left them; the others flip each zero part with a chance of one half.
  for (const Matrix& a : gates)
    for (const Matrix& b : gates)
      for (int signing = 0; signing < 4; ++signing) {
        Eigen::Matrix4cd U = kron(a, b);
        for (Eigen::Index i = 0; i < 16; ++i) {
          // std::complex<double> may be accessed as an array of two doubles, real part first. This
          // allows the sign of one part to be flipped without complex arithmetic touching the
          // other.
          double* parts = reinterpret_cast<double*>(&U(i));
          for (int part = 0; part < 2; ++part)
            if (parts[part] == 0 && signing > 0 && (signs() & 1)) parts[part] = -parts[part];
        }
        const auto [L, R, phase] = Korvo3::decompose_two_qubit_product_gate(U);
        EXPECT_LT(distance_with_phase(std::polar(1.0, phase) * kron(L, R), U), 1e-15);
        // L from the whole product, as the split defines it: R is the first
        // block with determinant 1 that R's rule picks, L the even entries of
        // U (I ⊗ R†) scaled to determinant 1.
        const auto det = [](const Eigen::Matrix2cd& m) { return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0); };
        Eigen::Matrix2cd first = U.block<2, 2>(0, 0);
        // Written as a negated >=, so a determinant that is NaN moves on to the second block too.
        if (!(std::abs(det(first)) >= 0.1)) first = U.block<2, 2>(2, 0);
        first /= std::sqrt(det(first));
        // Multiplying by I ⊗ R† cancels the right factor and leaves a multiple of L ⊗ I, whose
        // even rows and columns hold L.
        const Eigen::Matrix4cd T =
            U * Eigen::Matrix4cd(Eigen::kroneckerProduct(Eigen::Matrix2cd::Identity(), first.adjoint()));
        Eigen::Matrix2cd whole;
        whole << T(0, 0), T(0, 2), T(2, 0), T(2, 2);
        bool zero_parts = false;
        // Looked at before the scaling below, because the complex division can turn a zero part
        // into a nonzero one or change its sign.
        for (Eigen::Index i = 0; i < 4; ++i) zero_parts |= whole(i).real() == 0 || whole(i).imag() == 0;
        with_zero_parts += zero_parts;
        whole /= std::sqrt(det(whole));
        // Equality to the last bit makes the order of operations matter: rewriting det or the
        // scaling above in an equivalent form could change the last digit and fail this.
        for (Eigen::Index i = 0; i < 4; ++i) EXPECT_TRUE(same_bits(L(i), whole(i))) << L(i) << " against " << whole(i);
      }
  // Guards against an empty test: more than 80 of the 256 products must really have had a zero
  // part in the entries compared.
  EXPECT_GT(with_zero_parts, 80);
}

TEST(ProductSplit, RefusesEntanglingGates) {
  reference::expect_error<std::runtime_error>(
      [] { Korvo3::decompose_two_qubit_product_gate(cnot_low_control()); },
      "decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
  // CZ gets past the determinant checks: its top left block is the identity and its even entries
  // give the identity too. Only comparing the rebuilt product with the input, which differs in the
  // last diagonal entry, reveals the entanglement.
  reference::expect_error<std::runtime_error>([] { Korvo3::decompose_two_qubit_product_gate(cz()); },
                                              "decompose_two_qubit_product_gate: decomposition failed: deviation too large");
  Matrix weak = Matrix::Identity(4, 4);
  weak(0, 0) = weak(1, 1) = 0.4;  // |detR| = 0.16 passes, |detL| = 0.4 does not
  weak(2, 2) = weak(3, 3) = 0.4;
  reference::expect_error<std::runtime_error>([&] { Korvo3::decompose_two_qubit_product_gate(weak); },
                                              "decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
}

TEST(EulerAngles, ZyzRebuildsRandomUnitaries) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Matrix M = random_unitary(2, seed);
    const auto [theta, phi, lambda, phase] = Korvo3::params_zyz_inner(M);
    EXPECT_LT(distance_with_phase(zyz(theta, phi, lambda, phase), M), 1e-13) << seed;
  }
}

TEST(EulerAngles, XyxRebuildsRandomUnitaries) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const Matrix M = random_unitary(2, seed);
    const auto [theta, phi, lambda, phase] = Korvo3::params_xyx_inner(M);
    EXPECT_LT(distance_with_phase(xyx(theta, phi, lambda, phase), M), 1e-13) << seed;
    // For these random matrices phi falls in [-pi, pi). The next test has a matrix for which it
    // does not.
    EXPECT_GE(phi, -M_PI);
    EXPECT_LT(phi, M_PI);
  }
}

TEST(EulerAngles, XyxKeepsTheIdentityWhenTheAngleFallsBelowMinusTwoPi) {
  // Z = H M H with arg z10 = arg z11 = -2.9 and arg det = 3.0 gives phi = -8.8 before the shift.
  const double half_det = 1.5, target_arg = -2.9, angle = 0.7;
  Matrix z(2, 2);
  // The common phase half_det is taken out of the arguments here and put back by the scaling
  // below. Both entries of the lower row then have argument -2.9 and the determinant has argument
  // 3.0, so phi is -2.9 - 2.9 - 3.0 = -8.8.
  const cd alpha = std::conj(std::polar(std::cos(angle), target_arg - half_det));
  const cd beta = std::polar(std::sin(angle), target_arg - half_det);
  z << alpha, -std::conj(beta), beta, std::conj(alpha);
  z *= std::polar(1.0, half_det);
  const Matrix h = (pauli('X') + pauli('Z')) / std::sqrt(2.0);
  const Matrix M = h * z * h;
  const auto [zt, zphi, zlambda, zphase] = Korvo3::params_zyz_inner(z);
  // An ASSERT, because the rest only means something if z really reaches the region below -2 pi.
  ASSERT_LE(zphi, -2 * M_PI);
  const auto [theta, phi, lambda, phase] = Korvo3::params_xyx_inner(M);
  // phi stays below -pi here, so callers cannot count on the range seen for random matrices; the
  // angles must still rebuild M.
  EXPECT_LT(phi, -M_PI);
  EXPECT_LT(distance_with_phase(xyx(theta, phi, lambda, phase), M), 1e-13);
}

TEST(EulerAngles, ValuesOfIdentityAndX) {
  const auto identity = Korvo3::params_zyz_inner(Eigen::Matrix2cd::Identity());
  // Exact zeros, not merely small values, are required for the identity.
  for (double v : identity) EXPECT_EQ(v, 0.0);
  const auto x = Korvo3::params_zyz_inner(pauli('X'));
  // RY(pi) followed by RZ(-pi) gives -i X, and the phase pi/2 turns that into X. Other angles
  // would describe X as well; this choice is pinned.
  EXPECT_DOUBLE_EQ(x[0], M_PI);
  EXPECT_DOUBLE_EQ(x[1], -M_PI);
  EXPECT_DOUBLE_EQ(x[2], 0.0);
  EXPECT_DOUBLE_EQ(x[3], M_PI / 2);
}

TEST(EulerAngles, RzArray) {
  EXPECT_EQ(Korvo3::rz_array(0), Matrix::Identity(2, 2));
  EXPECT_LT((Korvo3::rz_array(0.9) - rotation(pauli('Z'), 0.9)).norm(), 1e-15);
}

TEST(EulerAngles, Remainders) {
  struct Case {
    double x, y, expected;
  };
  // For a positive divisor the result lies in [0, y), unlike std::fmod, which keeps the sign of x:
  // -1 becomes 2 pi - 1 instead of staying -1.
  const Case cases[] = {{-1, 2 * M_PI, 2 * M_PI - 1}, {7, 2 * M_PI, 7 - 2 * M_PI}, {3, 2, 1}, {-4, 2, 0}, {0.5, 2, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(mod(c.x, c.y), c.expected) << c.x << " mod " << c.y;
  // Negative zero keeps its sign. EXPECT_DOUBLE_EQ could not tell, as it takes both zeros for
  // equal.
  EXPECT_TRUE(std::signbit(mod(-0.0, 2.0)));
  Eigen::ArrayXd values(4);
  values << -1, 7, 2 * M_PI, 0.25;
  const Eigen::ArrayXd reduced = modArray(values, 2 * M_PI);
  EXPECT_NEAR(reduced(0), 2 * M_PI - 1, 1e-15);
  EXPECT_NEAR(reduced(1), 7 - 2 * M_PI, 1e-15);
  EXPECT_NEAR(reduced(2), 0, 1e-15);
  EXPECT_EQ(reduced(3), 0.25);
}

TEST(MatrixDistance, EdgeCases) {
  const Matrix u = random_unitary(3, 5);
  struct Case {
    const char* name;
    Matrix a, b;
    double expected;
  };
  // The expected values fit 1 - |tr(A† B)| / rows. X has trace 0, giving 1; RZ(0.5) has trace 2
  // cos(0.25), giving 1 - cos(0.25), about 0.031; a factor i vanishes in the modulus.
  const Case cases[] = {
      {"equal unitaries", u, u, 0.0},
      {"unitary against itself times i", u, kI * u, 0.0},
      {"identity against X", Matrix::Identity(2, 2), pauli('X'), 1.0},
      {"rows without columns", Matrix(3, 0), Matrix(3, 0), 1.0},
      {"one qubit phase gate", Matrix::Identity(2, 2), rotation(pauli('Z'), 0.5), 1 - std::cos(0.25)},
  };
  for (const auto& c : cases) EXPECT_NEAR(Utils::matrix_distance_squared(c.a, c.b), c.expected, 1e-14) << c.name;
  // With neither rows nor columns the ratio becomes 0 / 0, so NaN is the expected answer rather
  // than an error.
  EXPECT_TRUE(std::isnan(Utils::matrix_distance_squared(Matrix(0, 0), Matrix(0, 0))));
  // The second pair agrees in rows and differs only in columns, so both dimensions have to be
  // compared.
  for (const auto& [a, b] : {std::pair{Matrix(Matrix::Identity(2, 2)), Matrix(Matrix::Identity(4, 4))},
                             std::pair{Matrix(2, 3), Matrix(2, 2)}})
    reference::expect_error<std::invalid_argument>([&] { Utils::matrix_distance_squared(a, b); },
                                                   "Matrices A and B must have the same dimensions.");
}

// A 2x2 matrix is judged by its own overload: the verdict is the one the
// same matrix held at run-time size gets, and each case's expected verdict
// follows from its distance to the nearest e^(i phi) I.
TEST(MatrixDistance, IdentityUpToPhaseJudgesATwoByTwoAsAtRunTimeSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tolerance = Utils::kIdentityTolerance;
  // Equal to the identity in value; the negative zeros must not sway the verdict.
  Eigen::Matrix2cd signed_zeros;
  signed_zeros << cd(1, -0.0), cd(-0.0, 0), cd(0, -0.0), cd(1, 0);
  Eigen::Matrix2cd with_nan = Eigen::Matrix2cd::Identity();
  with_nan(0, 1) = nan;
  struct Case {
    const char* name;
    Eigen::Matrix2cd m;
    bool expected;
  };
  const Case cases[] = {
      {"identity", Eigen::Matrix2cd::Identity(), true},
      {"identity times a phase", std::polar(1.0, 2.1) * Eigen::Matrix2cd::Identity(), true},
      {"identity with signed zeros", signed_zeros, true},
      // RZ(t) and RX(t) lie about t / sqrt(2) from the nearest e^(i phi) I.
      {"RZ well inside the tolerance", rotation(pauli('Z'), 1e-11), true},
      {"RZ beyond the tolerance", rotation(pauli('Z'), 1e-8), false},
      {"RX beyond the tolerance", rotation(pauli('X'), 4e-9), false},
      {"X", pauli('X'), false},
      {"zero trace", pauli('Z'), false},
      {"zero matrix", Eigen::Matrix2cd::Zero(), false},
      {"a NaN entry", with_nan, false},
      {"half the identity", 0.5 * Eigen::Matrix2cd::Identity(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::is_identity_up_to_phase(c.m, tolerance), c.expected) << c.name;
    // Converting to Matrix selects the overload for run-time sizes, so both implementations face
    // the same expected verdict.
    EXPECT_EQ(Utils::is_identity_up_to_phase(Matrix(c.m), tolerance), c.expected) << c.name;
  }
  // Random one-qubit unitaries and their products with their inverses, at
  // both sizes: the verdicts agree whatever they are.
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    const Eigen::Matrix2cd u = random_unitary(2, seed);
    // The same seed yields the same unitary again, so this is u times its inverse: the identity
    // except for rounding, which has to stay within the tolerance.
    const Eigen::Matrix2cd near_identity = u * random_unitary(2, seed).adjoint();
    for (const Eigen::Matrix2cd& m : {u, near_identity}) {
      EXPECT_EQ(Utils::is_identity_up_to_phase(m, tolerance), Utils::is_identity_up_to_phase(Matrix(m), tolerance))
          << seed;
    }
    EXPECT_TRUE(Utils::is_identity_up_to_phase(near_identity, tolerance)) << seed;
  }
}

}  // namespace
