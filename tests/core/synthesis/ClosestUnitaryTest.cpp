// The closest unitary (or isometry) that the decompositions take of a nearly
// unitary input, against the polar factor of the singular value decomposition.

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

}  // namespace
