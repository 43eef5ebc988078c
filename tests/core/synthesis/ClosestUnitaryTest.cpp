// The closest unitary (or isometry) that the decompositions take of a nearly
// unitary input, against the polar factor of the singular value decomposition.

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "core/synthesis/SynthesisTestSupport.h"

namespace {

using namespace synthesis_test;
using Korvo3::synthesis::closest_unitary;

struct Shape {
  Eigen::Index rows, cols;
};

const Shape kShapes[] = {{2, 2}, {4, 4}, {16, 16}, {8, 2}, {16, 1}, {32, 8}};

TEST(ClosestUnitary, IsThePolarFactorOfNearlyUnitaryMatrices) {
  uint64_t seed = 0;
  for (const Shape& shape : kShapes)
    for (double offset : {1e-12, 1e-8, 1e-6, 1e-4}) {
      ++seed;
      const Matrix exact = reference::random_unitary(shape.rows, seed).leftCols(shape.cols);
      const Matrix input = off_unitary(exact, offset, 100 + seed);
      const Matrix result = closest_unitary(input);
      SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << " offset " << offset);
      EXPECT_LT((result - polar_factor(input)).cwiseAbs().maxCoeff(), 1e-13);
      EXPECT_LT((result.adjoint() * result - Matrix::Identity(shape.cols, shape.cols)).cwiseAbs().maxCoeff(), 1e-14);
    }
}

TEST(ClosestUnitary, LeavesExactUnitariesAndFixedSizesAlone) {
  for (const Shape& shape : kShapes) {
    const Matrix exact = reference::random_unitary(shape.rows, 7).leftCols(shape.cols);
    EXPECT_TRUE(closest_unitary(exact) == exact) << shape.rows << "x" << shape.cols;
  }
  const Eigen::Matrix4cd input = off_unitary(reference::random_unitary(4, 8), 1e-6, 9);
  EXPECT_LT((Matrix(closest_unitary(input)) - polar_factor(input)).cwiseAbs().maxCoeff(), 1e-13);
}

// The closeness verdict takes a modulus only where the parts leave it open:
// entries a part in 10^16 to 10^13 either side of the bound, along several
// directions, with zeros, infinities and NaNs, against the verdict of the
// largest modulus itself.
TEST(ClosestUnitary, ModuliAtMostTheBoundAsTheLargestModulusTells) {
  using Korvo3::synthesis::kUnitaryToTheLastBits;
  using Korvo3::synthesis::moduli_at_most;
  const double bound = kUnitaryToTheLastBits;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double scales[] = {0, 0.5, 1 - 1e-13, 1 - 1e-15, 1 - 4e-16, 1, 1 + 4e-16, 1 + 1e-15, 1 + 1e-13, 2};
  const double directions[] = {0, 0.1, M_PI / 4, 1.0, M_PI / 2, 2.5, M_PI};
  int within = 0, rows = 0;
  for (double scale : scales)
    for (double direction : directions) {
      Matrix m = Matrix::Constant(2, 2, cd(1e-16, -2e-16));
      m(1, 0) = std::polar(bound * scale, direction);
      // The same modulus written as its exact parts where they are whole.
      const bool expected = m.cwiseAbs().maxCoeff() <= bound;
      within += expected;
      ++rows;
      EXPECT_EQ(moduli_at_most(m, bound), expected) << "scale " << scale << " direction " << direction;
    }
  EXPECT_GT(within, 0);
  EXPECT_LT(within, rows);
  for (const cd odd : {cd(inf, 0), cd(0, -inf), cd(nan, 0), cd(1e-20, nan), cd(inf, nan)})
    for (Eigen::Index at : {0, 3}) {
      Matrix m = Matrix::Constant(2, 2, cd(1e-16, 0));
      m(at) = odd;
      EXPECT_EQ(moduli_at_most(m, bound), m.cwiseAbs().maxCoeff() <= bound) << odd << " at " << at;
    }
}

// A 4x4 held at run-time size is judged as its run-time-sized Gram matrix
// judges it, though the fixed-size one is read first: inputs from exactly
// unitary to 1e-13 off, most near the bound, exact permutations and a NaN.
TEST(ClosestUnitary, HeldFourByFourJudgedAsByItsRunTimeSizedGram) {
  using Held = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 4, 4>;
  std::vector<Held> inputs;
  uint64_t seed = 300;
  for (double offset : {0.0, 1e-16, 1e-15, 2e-15, 3e-15, 4e-15, 5e-15, 6e-15, 8e-15, 1e-14, 1e-13})
    for (int k = 0; k < 20; ++k, ++seed) {
      const Matrix exact = reference::random_unitary(4, seed);
      inputs.push_back(offset == 0 ? exact : off_unitary(exact, offset, seed + 1000));
    }
  Held permutation = Held::Zero(4, 4);
  permutation(1, 0) = permutation(3, 1) = permutation(0, 2) = permutation(2, 3) = 1;
  inputs.push_back(permutation);
  inputs.push_back(permutation * std::complex<double>(0, -1));
  Held with_nan = permutation;
  with_nan(2, 2) = std::numeric_limits<double>::quiet_NaN();
  inputs.push_back(with_nan);
  int judged_unitary = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Held& input = inputs[k];
    const Held gram = input.adjoint() * input;
    const bool unitary =
        Korvo3::synthesis::moduli_at_most(Held(gram - Held::Identity(4, 4)), Korvo3::synthesis::kUnitaryToTheLastBits);
    EXPECT_EQ(!Korvo3::synthesis::closer_unitary(input).has_value(), unitary) << "input " << k;
    judged_unitary += unitary;
  }
  // Both verdicts are reached.
  EXPECT_GT(judged_unitary, 40);
  EXPECT_LT(judged_unitary, static_cast<int>(inputs.size()) - 40);
}

}  // namespace
