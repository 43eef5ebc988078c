// The stages of a Hermitian decomposition, cut into steps for cancellation:
// each equals Eigen's whole stage bit for bit, on sides around the block of
// reflections Eigen applies at once (48) and with repeated eigenvalues; the
// decomposition they make is one of the matrix; and a cancellable call
// polls inside every stage and ends there.

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include <Eigen/Eigenvalues>

#include "Core/Cancellation.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/HermitianStages.h"
#include "reference/DenseReference.h"

namespace {

using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using Complex = std::complex<double>;

MatrixXcd gaussian(Index side, uint64_t seed, bool real) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  MatrixXcd m(side, side);
  for (Index k = 0; k < m.size(); ++k) m.data()[k] = Complex(normal(engine), real ? 0.0 : normal(engine));
  return (m + m.adjoint()) / 2.0;
}

// U diag(values) U^dagger, U a random unitary (orthogonal when `real`).
MatrixXcd with_spectrum(const VectorXd& values, uint64_t seed, bool real) {
  MatrixXcd u = reference::random_unitary(values.size(), seed);
  if (real) {
    const MatrixXd q = Eigen::HouseholderQR<MatrixXd>(u.real()).householderQ();
    u = q.cast<Complex>();
  }
  const MatrixXcd m = u * values.cast<Complex>().asDiagonal() * u.adjoint();
  return (m + m.adjoint()) / 2.0;
}

// Eigenvalues 1, 1, 1, 2, 2, 2, ...: every eigenvalue three times or more.
VectorXd repeated(Index side) {
  VectorXd values(side);
  for (Index k = 0; k < side; ++k) values(k) = double(1 + k / 3 % 4);
  return values;
}

struct Case {
  const char* name;
  MatrixXcd matrix;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Index side : {1, 2, 3, 17, 47, 48, 49, 95, 96, 97, 98, 144, 145, 211}) {
    all.push_back({"complex", gaussian(side, uint64_t(side), false)});
    all.push_back({"real", gaussian(side, uint64_t(side) + 1000, true)});
  }
  for (Index side : {49, 97, 150}) {
    all.push_back({"complex, repeated eigenvalues", with_spectrum(repeated(side), uint64_t(side), false)});
    all.push_back({"real, repeated eigenvalues", with_spectrum(repeated(side), uint64_t(side), true)});
    all.push_back({"identity", MatrixXcd::Identity(side, side)});
    all.push_back({"diagonal", MatrixXcd(gaussian(side, 7, false).diagonal().asDiagonal())});
  }
  return all;
}

TEST(HermitianStages, EachStageEqualsEigensWholeStage) {
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    const Eigen::Tridiagonalization<MatrixXcd> whole(c.matrix);
    Eigen::SelfAdjointEigenSolver<MatrixXd> solver;
    solver.computeFromTridiagonal(whole.diagonal(), whole.subDiagonal(), Eigen::ComputeEigenvectors);
    ASSERT_EQ(solver.info(), Eigen::Success);

    MatrixXcd reduced = c.matrix;
    VectorXcd coefficients;
    Utils::reduce_to_tridiagonal(reduced, coefficients);
    EXPECT_TRUE(reduced == whole.packedMatrix());
    EXPECT_TRUE(coefficients.head(n - 1) == whole.householderCoefficients().head(n - 1));

    VectorXd values = reduced.diagonal().real(), sub_diagonal = reduced.diagonal<-1>().real();
    VectorXd values_only = values, sub_diagonal_only = sub_diagonal;
    MatrixXd vectors;
    ASSERT_TRUE(Utils::tridiagonal_eigen(values, sub_diagonal, &vectors));
    EXPECT_TRUE(values == solver.eigenvalues());
    EXPECT_TRUE(vectors == solver.eigenvectors());
    ASSERT_TRUE(Utils::tridiagonal_eigen(values_only, sub_diagonal_only, nullptr));
    EXPECT_TRUE(values_only == solver.eigenvalues());

    // All the vectors (blocks of reflections), some, and one (reflections one by one).
    for (const Index count : {n, (n + 1) / 2, Index(1)}) {
      MatrixXcd columns = vectors.leftCols(count).cast<Complex>();
      const MatrixXcd expected = whole.matrixQ() * vectors.leftCols(count).cast<Complex>();
      Utils::apply_reduction(reduced, coefficients, columns);
      EXPECT_TRUE(columns == expected) << count << " columns";
    }
  }
}

// Against the matrix itself: A V = V diag(values), V unitary, whatever
// column a caller picks.
TEST(HermitianStages, TheDecompositionIsOneOfTheMatrix) {
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    const auto every_other = [](const VectorXd& values) {
      std::vector<Index> picked;
      for (Index k = values.size(); k-- > 0;)
        if (k % 2 == 0 || k + 1 == values.size()) picked.push_back(k);
      return picked;
    };
    const Utils::HermitianEigen solved = Utils::hermitian_eigen(c.matrix, every_other, "no convergence");
    ASSERT_EQ(solved.vectors.cols(), Index(solved.picked.size()));
    const double scale = std::max(1.0, c.matrix.norm());
    for (Index k = 1; k < n; ++k) EXPECT_LE(solved.values(k - 1), solved.values(k));
    for (size_t j = 0; j < solved.picked.size(); ++j) {
      const VectorXcd v = solved.vectors.col(Index(j));
      EXPECT_LT((c.matrix * v - solved.values(solved.picked[j]) * v).norm(), 1e-12 * scale) << j;
    }
    const Index picked = solved.vectors.cols();
    EXPECT_LT((solved.vectors.adjoint() * solved.vectors - MatrixXcd::Identity(picked, picked)).norm(), 1e-12);
    const VectorXd reference = Eigen::SelfAdjointEigenSolver<MatrixXcd>(c.matrix, Eigen::EigenvaluesOnly).eigenvalues();
    EXPECT_LT((solved.values - reference).cwiseAbs().maxCoeff(), 1e-12 * scale);
  }
}

int g_polls = 0;
int g_stop_at = 0;

bool counting_poll() { return ++g_polls == g_stop_at; }

// Polls of `stage` run whole in a scope that polls at every checkpoint; then
// a run asked to end at half as many polls ends with Cancelled.
template <class Stage>
int polls_and_ending_midway(const Stage& stage) {
  g_polls = 0;
  g_stop_at = 0;
  {
    const Korvo3::cancellation::Scope scope(&counting_poll, 0);
    stage();
  }
  const int polls = g_polls;
  g_polls = 0;
  g_stop_at = polls / 2;
  const Korvo3::cancellation::Scope scope(&counting_poll, 0);
  EXPECT_THROW(stage(), Korvo3::cancellation::Cancelled);
  return polls;
}

TEST(HermitianStages, EveryStagePollsStepByStep) {
  const Index n = 300;
  const MatrixXcd matrix = gaussian(n, 3, false);
  MatrixXcd reduced = matrix;
  VectorXcd coefficients;
  const int reduction = polls_and_ending_midway([&] {
    reduced = matrix;
    Utils::reduce_to_tridiagonal(reduced, coefficients);
  });
  EXPECT_EQ(reduction, n - 1);  // a column a step

  VectorXd values, sub_diagonal;
  MatrixXd vectors;
  const int tridiagonal = polls_and_ending_midway([&] {
    values = reduced.diagonal().real();
    sub_diagonal = reduced.diagonal<-1>().real();
    ASSERT_TRUE(Utils::tridiagonal_eigen(values, sub_diagonal, &vectors));
  });
  EXPECT_GE(tridiagonal, n - 1);  // at least a QR step an eigenvalue

  MatrixXcd columns;
  const int reflections = polls_and_ending_midway([&] {
    columns = vectors.cast<Complex>();
    Utils::apply_reduction(reduced, coefficients, columns);
  });
  EXPECT_EQ(reflections, int((n - 1 + 47) / 48));  // a block of 48 reflections a step
}

}  // namespace
