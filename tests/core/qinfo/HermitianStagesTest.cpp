// The stages of a Hermitian decomposition, cut into steps for cancellation:
// each equals LAPACK's whole routine bit for bit, on sides around the panel
// of the reduction (32) and the reflections applied in one step (128) and
// with repeated eigenvalues; the decomposition they make is one of the
// matrix; and a cancellable call polls inside every stage and ends there.

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include <Eigen/Eigenvalues>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/HermitianStages.h"
#include "StagePolls.h"
#include "reference/DenseReference.h"

namespace {

using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using Complex = std::complex<double>;
using Utils::lapack::Operand;

extern "C" {
// Fortran calling convention: arguments go by pointer, and the length of each character argument
// follows by value at the end. dsterf_ has no character argument and so no length.
void zhetrd_(const char* uplo, const int* n, Complex* a, const int* lda, double* d, double* e, Complex* tau,
             Complex* work, const int* lwork, int* info, size_t uplo_length);
void zunmtr_(const char* side, const char* uplo, const char* trans, const int* m, const int* n, const Complex* a,
             const int* lda, const Complex* tau, Complex* c, const int* ldc, Complex* work, const int* lwork,
             int* info, size_t side_length, size_t uplo_length, size_t trans_length);
void dsterf_(const int* n, double* d, double* e, int* info);
void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, size_t compz_length);
}

// LAPACK's routines run whole, for the stages to be held against.
struct WholeRoutines {
  // After the reduction the lower triangle holds the reflections in packed form, and tau their
  // coefficients; together they stand for Q, which is never formed.
  MatrixXcd packed;
  VectorXd diagonal, sub_diagonal;
  VectorXcd tau;
  // Two sets, because the routine that also finds vectors and the one for values alone use
  // different algorithms and may differ in the last bits.
  VectorXd values, values_only;
  MatrixXd vectors;

  explicit WholeRoutines(const MatrixXcd& matrix) : packed(matrix) {
    const int n = int(matrix.rows());
    diagonal.resize(n);
    // Side 1 has no sub-diagonal, but one element is kept so that LAPACK gets a valid pointer.
    sub_diagonal.setZero(std::max(n - 1, 1));
    tau.setZero(std::max(n - 1, 1));
    int info = 0, lwork = 64 * std::max(n, 1);
    std::vector<Complex> work(static_cast<size_t>(lwork));
    zhetrd_("L", &n, packed.data(), &n, diagonal.data(), sub_diagonal.data(), tau.data(), work.data(), &lwork, &info,
            1);
    EXPECT_EQ(info, 0);
    // Both solvers overwrite the diagonal and sub-diagonal they are given, so each works on copies
    // and the reduction's output stays intact for comparison.
    values_only = diagonal;
    VectorXd e = sub_diagonal;
    dsterf_(&n, values_only.data(), e.data(), &info);
    EXPECT_EQ(info, 0);
    values = diagonal;
    e = sub_diagonal;
    vectors.resize(n, n);
    // The workspace dstedc needs for compz "I": side 3 takes 22 doubles and 18 integers. "I" asks
    // for the eigenvectors of the tridiagonal matrix; q_times carries them over to the original
    // one.
    int dwork = 1 + 4 * n + n * n, iwork_size = 3 + 5 * n;
    std::vector<double> real_work(static_cast<size_t>(dwork));
    std::vector<int> iwork(static_cast<size_t>(iwork_size));
    dstedc_("I", &n, values.data(), e.data(), vectors.data(), &n, real_work.data(), &dwork, iwork.data(), &iwork_size,
            &info, 1);
    EXPECT_EQ(info, 0);
  }

  // Multiplies Q by the columns. They are taken by value because LAPACK overwrites them in place,
  // and the caller still needs its own for the stage under test.
  MatrixXcd q_times(MatrixXcd columns) const {
    const int n = int(packed.rows()), cols = int(columns.cols());
    int info = 0, lwork = 64 * std::max(cols, 1) + 65 * 64;
    std::vector<Complex> work(static_cast<size_t>(lwork));
    zunmtr_("L", "L", "N", &n, &cols, packed.data(), &n, tau.data(), columns.data(), &n, work.data(), &lwork, &info,
            1, 1, 1);
    EXPECT_EQ(info, 0);
    return columns;
  }
};

// Averaging with the adjoint makes the result exactly Hermitian, with a real diagonal. The seed
// fixes the matrix, so a failing side can be run again.
MatrixXcd gaussian(Index side, uint64_t seed, bool real) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  MatrixXcd m(side, side);
  for (Index k = 0; k < m.size(); ++k) m.data()[k] = Complex(normal(engine), real ? 0.0 : normal(engine));
  return (m + m.adjoint()) / 2.0;
}

// U diag(values) U^dagger, U a random unitary (orthogonal when `real`).
MatrixXcd with_spectrum(const VectorXd& values, uint64_t seed, bool real) {
  // The real part of a unitary is not orthogonal in general, so the real case takes the Q factor
  // of its QR decomposition instead.
  MatrixXcd u = reference::random_unitary(values.size(), seed);
  if (real) {
    const MatrixXd q = Eigen::HouseholderQR<MatrixXd>(u.real()).householderQ();
    u = q.cast<Complex>();
  }
  const MatrixXcd m = u * values.cast<Complex>().asDiagonal() * u.adjoint();
  // Rounding leaves the product slightly off Hermitian; the average removes that.
  return (m + m.adjoint()) / 2.0;
}

// Eigenvalues 1, 1, 1, 2, 2, 2, ...: every eigenvalue three times or more.
VectorXd repeated(Index side) {
  VectorXd values(side);
  // Reads as (k / 3) % 4, so after 4, 4, 4 the values start again at 1. On side 49 the eigenvalue
  // 1 comes 13 times and the others 12 times each.
  for (Index k = 0; k < side; ++k) values(k) = double(1 + k / 3 % 4);
  return values;
}

struct Case {
  const char* name;
  MatrixXcd matrix;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  // A matrix of side n has n - 1 reflections, so side 129 fills one step of 128 exactly and side
  // 130 spills into a second.
  for (Index side : {1, 2, 3, 17, 31, 32, 33, 64, 65, 66, 127, 128, 129, 130, 211}) {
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

TEST(HermitianStages, EachStageEqualsLapacksWholeRoutine) {
  // One thread: a team's partial sums may round otherwise.
  const Korvo3::parallel::TeamCap serial(1);
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    const WholeRoutines whole(c.matrix);

    const Utils::Tridiagonal reduced = Utils::reduce_to_tridiagonal(c.matrix);
    // Only this triangle is compared, because with "L" the routine does not use the upper one; the
    // diagonal is checked on its own below.
    EXPECT_TRUE(MatrixXcd(reduced.reflections.matrix().triangularView<Eigen::StrictlyLower>()) ==
                MatrixXcd(whole.packed.triangularView<Eigen::StrictlyLower>()));
    EXPECT_TRUE(reduced.diagonal.vector() == whole.diagonal);
    // Cut to n - 1 because of the spare element kept for side 1, where nothing is left to compare.
    EXPECT_TRUE(reduced.sub_diagonal.vector().head(n - 1) == whole.sub_diagonal.head(n - 1));
    EXPECT_TRUE(reduced.coefficients.vector().head(n - 1) == whole.tau.head(n - 1));

    Operand<double> values, values_only, vectors;
    ASSERT_TRUE(Utils::tridiagonal_eigen(reduced, values, vectors));
    EXPECT_TRUE(values.vector() == whole.values);
    EXPECT_TRUE(vectors.matrix() == whole.vectors);
    ASSERT_TRUE(Utils::tridiagonal_values(reduced, values_only));
    EXPECT_TRUE(values_only.vector() == whole.values_only);

    // All the vectors, some, and one.
    for (const Index count : {n, (n + 1) / 2, Index(1)}) {
      // Side 17 tries 17, 9 and 1 columns, since a caller may want only some of the vectors.
      Operand<Complex> columns = vectors.matrix().leftCols(count).cast<Complex>();
      // Taken before apply_reduction, which overwrites `columns`.
      const MatrixXcd expected = whole.q_times(columns.matrix());
      Utils::apply_reduction(reduced, columns);
      EXPECT_TRUE(columns.matrix() == expected) << count << " columns";
    }
  }
}

// Against the matrix itself: A V = V diag(values), V unitary, whatever
// column a caller picks.
TEST(HermitianStages, TheDecompositionIsOneOfTheMatrix) {
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    // Picks from the top down, the last index and every even one: side 4 gives 3, 2, 0. The
    // descending order with gaps would expose vectors returned in ascending order or paired with
    // the wrong value.
    const auto every_other = [](const VectorXd& values) {
      std::vector<Index> picked;
      for (Index k = values.size(); k-- > 0;)
        if (k % 2 == 0 || k + 1 == values.size()) picked.push_back(k);
      return picked;
    };
    const Utils::HermitianEigen solved = Utils::hermitian_eigen(c.matrix, every_other, "no convergence");
    ASSERT_EQ(solved.vectors.cols(), Index(solved.picked.size()));
    // Errors grow with the size of the matrix, so the tolerance does too, but it never falls below
    // 1e-12.
    const double scale = std::max(1.0, c.matrix.norm());
    for (Index k = 1; k < n; ++k) EXPECT_LE(solved.values(k - 1), solved.values(k));
    for (size_t j = 0; j < solved.picked.size(); ++j) {
      const VectorXcd v = solved.vectors.col(Index(j));
      EXPECT_LT((c.matrix * v - solved.values(solved.picked[j]) * v).norm(), 1e-12 * scale) << j;
    }
    const Index picked = solved.vectors.cols();
    // Matters most for repeated eigenvalues, where each vector can satisfy the equation above
    // while the set is not orthogonal.
    EXPECT_LT((solved.vectors.adjoint() * solved.vectors - MatrixXcd::Identity(picked, picked)).norm(), 1e-12);
    const VectorXd reference = Eigen::SelfAdjointEigenSolver<MatrixXcd>(c.matrix, Eigen::EigenvaluesOnly).eigenvalues();
    EXPECT_LT((solved.values - reference).cwiseAbs().maxCoeff(), 1e-12 * scale);
  }
}

using namespace stage_polls;

TEST(HermitianStages, EveryStagePollsStepByStep) {
  const Index n = 300;
  const MatrixXcd matrix = gaussian(n, 3, false);
  Utils::Tridiagonal reduced;
  const int reduction = polls_and_ending_midway([&] { reduced = Utils::reduce_to_tridiagonal(matrix); });
  // For side 300 this is 299 / 32 = 9 panels, plus one poll for the rest: 10.
  EXPECT_EQ(reduction, int((n - 32 + 31) / 32) + 1);  // a panel of 32 columns a step, then the last columns

  Operand<double> values, vectors;
  g_polls = 0;
  // Stops at the first checkpoint, so both calls must reach one and throw instead of returning a
  // result.
  g_stop_at = 1;
  {
    const Korvo3::cancellation::Scope scope(&counting_poll, 0);
    EXPECT_THROW(Utils::tridiagonal_eigen(reduced, values, vectors), Korvo3::cancellation::Cancelled);
    EXPECT_THROW(Utils::tridiagonal_values(reduced, values), Korvo3::cancellation::Cancelled);
  }
  // Outside the scope the same operands are filled again by a full run, so a cancelled call does
  // not spoil them for reuse. The vectors feed the last stage.
  ASSERT_TRUE(Utils::tridiagonal_eigen(reduced, values, vectors));

  Operand<Complex> columns;
  const int reflections = polls_and_ending_midway([&] {
    // Made anew inside the lambda, because apply_reduction works in place and each run has to
    // start from the untouched vectors.
    columns = vectors.matrix().cast<Complex>();
    Utils::apply_reduction(reduced, columns);
  });
  // The 299 reflections go in steps of 128, 128 and 43, hence 3 polls.
  EXPECT_EQ(reflections, int((n - 1 + 127) / 128));  // 128 reflections a step
}

}  // namespace
