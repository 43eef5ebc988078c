// The closest unitary (or isometry) that the decompositions take of a nearly
// unitary input, against the polar factor of the singular value decomposition.

#include <cmath>
#include <limits>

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

}  // namespace
