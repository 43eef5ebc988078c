// The stages of a singular value decomposition, cut into steps for
// cancellation: the reduction equals LAPACK's zgebrd bit for bit, and the
// whole equals its divide-and-conquer driver (the values bit for bit), on
// sides around the reduction's panel (32) and crossover (128), of low rank,
// zero, and with repeated singular values; the decomposition is one of the
// matrix, with Eigen's Jacobi values; a cancellable call polls inside every
// stage and ends there; and a Choi matrix that is not Hermitian gives
// operator pairs of the same map as those of Jacobi's decomposition.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include <Eigen/SVD>

#include "ChannelReference.h"
#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "Utils/internal/PowerOfTwoScale.h"
#include "Utils/internal/SvdStages.h"
#include "StagePolls.h"
#include "reference/DenseReference.h"

namespace {

using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using Complex = std::complex<double>;
using Utils::lapack::Operand;
using reference::gaussian;

extern "C" {
void zgebrd_(const int* m, const int* n, Complex* a, const int* lda, double* d, double* e, Complex* tauq,
             Complex* taup, Complex* work, const int* lwork, int* info);
void zgesdd_(const char* jobz, const int* m, const int* n, Complex* a, const int* lda, double* s, Complex* u,
             const int* ldu, Complex* vt, const int* ldvt, Complex* work, const int* lwork, double* rwork, int* iwork,
             int* info, size_t jobz_length);
}

// LAPACK's routines run whole, with the workspace they ask for, for the
// stages to be held against.
struct WholeRoutines {
  MatrixXcd packed;
  VectorXd diagonal, super_diagonal;
  VectorXcd tauq, taup;
  VectorXd values;
  MatrixXcd left, right_rows;

  explicit WholeRoutines(const MatrixXcd& matrix) : packed(matrix) {
    const int n = int(matrix.rows());
    diagonal.resize(n);
    super_diagonal.setZero(std::max(n - 1, 1));
    tauq.setZero(n);
    taup.setZero(n);
    int info = 0, query = -1;
    Complex size;
    zgebrd_(&n, &n, packed.data(), &n, diagonal.data(), super_diagonal.data(), tauq.data(), taup.data(), &size, &query,
            &info);
    int lwork = int(size.real());
    std::vector<Complex> work(size_t(std::max(1, lwork)));
    zgebrd_(&n, &n, packed.data(), &n, diagonal.data(), super_diagonal.data(), tauq.data(), taup.data(), work.data(),
            &lwork, &info);
    EXPECT_EQ(info, 0);

    MatrixXcd a = matrix;
    values.resize(n);
    left.resize(n, n);
    right_rows.resize(n, n);
    std::vector<double> rwork(size_t(5 * n * n + 7 * n));
    std::vector<int> iwork(size_t(8 * n));
    zgesdd_("S", &n, &n, a.data(), &n, values.data(), left.data(), &n, right_rows.data(), &n, &size, &query,
            rwork.data(), iwork.data(), &info, 1);
    lwork = int(size.real());
    work.assign(size_t(std::max(1, lwork)), Complex());
    zgesdd_("S", &n, &n, a.data(), &n, values.data(), left.data(), &n, right_rows.data(), &n, work.data(), &lwork,
            rwork.data(), iwork.data(), &info, 1);
    EXPECT_EQ(info, 0);
  }
};

// 4, 4, 4, 3, 3, 3, ...: every singular value three times or more.
VectorXd repeated(Index side) {
  VectorXd values(side);
  for (Index k = 0; k < side; ++k) values(k) = double(4 - k / 3 % 4);
  return values;
}

struct Case {
  const char* name;
  MatrixXcd matrix;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Index side : {1, 2, 7, 31, 32, 33, 64, 129, 161, 300})
    all.push_back({"complex", gaussian(side, side, uint64_t(side))});
  for (Index side : {7, 64, 300}) {
    all.push_back({"rank 3", gaussian(side, 3, uint64_t(side) + 100) * gaussian(3, side, uint64_t(side) + 200)});
    all.push_back({"zero", MatrixXcd::Zero(side, side)});
    all.push_back({"real", MatrixXcd(gaussian(side, side, uint64_t(side) + 300).real().cast<Complex>())});
  }
  for (Index side : {49, 150}) {
    all.push_back({"repeated singular values", reference::with_singular_values(repeated(side), uint64_t(side))});
    all.push_back({"identity", MatrixXcd::Identity(side, side)});
  }
  return all;
}

TEST(SvdStages, EachStageEqualsLapacksWholeRoutine) {
  // One thread: a team's partial sums may round otherwise.
  const Korvo3::parallel::TeamCap serial(1);
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    const WholeRoutines whole(c.matrix);

    const Utils::Bidiagonal reduced = Utils::reduce_to_bidiagonal(c.matrix);
    EXPECT_TRUE(reduced.reflections.matrix() == whole.packed);
    EXPECT_TRUE(reduced.diagonal.vector() == whole.diagonal);
    EXPECT_TRUE(reduced.super_diagonal.vector().head(n - 1) == whole.super_diagonal.head(n - 1));
    EXPECT_TRUE(reduced.left_coefficients.vector() == whole.tauq);
    EXPECT_TRUE(reduced.right_coefficients.vector() == whole.taup);

    // The whole decomposition runs at the scale of 1.
    const int exponent = Utils::largest_part_exponent(c.matrix);
    const WholeRoutines scaled(Utils::scaled_by_power_of_two(c.matrix, -exponent));
    const Utils::SingularValueDecomposition svd =
        Utils::staged_singular_value_decomposition(c.matrix, "no convergence");
    EXPECT_TRUE(svd.values == scaled.values.unaryExpr([&](double v) { return std::ldexp(v, exponent); }));
    // The driver's reflections meet the vectors in work arrays of its own
    // sizes: the last bits may differ.
    EXPECT_LT((svd.left - scaled.left).cwiseAbs().maxCoeff(), 1e-13);
    EXPECT_LT((MatrixXcd(svd.right.adjoint()) - scaled.right_rows).cwiseAbs().maxCoeff(), 1e-13);
  }
}

// Against the matrix and Eigen's Jacobi decomposition: A = U S V^dagger, U
// and V unitary, the values Jacobi's, descending.
TEST(SvdStages, TheDecompositionIsOneOfTheMatrix) {
  for (const Case& c : cases()) {
    const Index n = c.matrix.rows();
    SCOPED_TRACE(testing::Message() << c.name << ", side " << n);
    const Utils::SingularValueDecomposition svd = Utils::singular_value_decomposition(c.matrix, "no convergence");
    ASSERT_EQ(svd.values.size(), n);
    const Eigen::JacobiSVD<MatrixXcd> jacobi(c.matrix);
    const double largest = std::max(jacobi.singularValues()(0), 1e-300);
    EXPECT_LE((svd.values - jacobi.singularValues()).cwiseAbs().maxCoeff(), 1e-12 * largest);
    for (Index k = 1; k < n; ++k) EXPECT_GE(svd.values(k - 1), svd.values(k));
    EXPECT_GE(svd.values.minCoeff(), 0.0);
    const MatrixXcd rebuilt = svd.left * svd.values.cast<Complex>().asDiagonal() * svd.right.adjoint();
    EXPECT_LE((rebuilt - c.matrix).norm(), 1e-12 * std::max(1.0, c.matrix.norm()));
    const MatrixXcd identity = MatrixXcd::Identity(n, n);
    EXPECT_LT((svd.left.adjoint() * svd.left - identity).norm(), 1e-12 * std::sqrt(double(n)));
    EXPECT_LT((svd.right.adjoint() * svd.right - identity).norm(), 1e-12 * std::sqrt(double(n)));
  }
}

TEST(SvdStages, ValuesFarFromOneAreScaledBackExactly) {
  // Eigen's route at a side of 20, the stages at 40.
  for (const Index side : {20, 40}) {
    const MatrixXcd matrix = gaussian(side, side, 5);
    const Utils::SingularValueDecomposition near_one = Utils::singular_value_decomposition(matrix, "no convergence");
    for (const int exponent : {-1000, -40, 40, 1000}) {
      const Utils::SingularValueDecomposition far =
          Utils::singular_value_decomposition(Utils::scaled_by_power_of_two(matrix, exponent), "no convergence");
      EXPECT_TRUE(far.values == near_one.values.unaryExpr([&](double v) { return std::ldexp(v, exponent); }));
      EXPECT_TRUE(far.left == near_one.left);
      EXPECT_TRUE(far.right == near_one.right);
    }
  }
}

using stage_polls::polls_and_ending_midway;

TEST(SvdStages, EveryStagePollsStepByStep) {
  const Index n = 300;
  const MatrixXcd matrix = gaussian(n, n, 3);
  Utils::Bidiagonal reduced;
  const int reduction = polls_and_ending_midway([&] { reduced = Utils::reduce_to_bidiagonal(matrix); });
  EXPECT_EQ(reduction, int((n - 128 + 31) / 32) + 1);  // a panel of 32 columns a step, then the last 128 or fewer

  Operand<double> values, left, right_rows;
  EXPECT_EQ(polls_and_ending_midway([&] { Utils::bidiagonal_svd(reduced, values, left, right_rows); }), 1);
  ASSERT_TRUE(Utils::bidiagonal_svd(reduced, values, left, right_rows));

  // At a side of 2048 a step turns back 128 vectors; at 300, all of them.
  Operand<Complex> columns;
  EXPECT_EQ(polls_and_ending_midway([&] {
              columns = left.matrix().cast<Complex>();
              Utils::apply_left_reduction(reduced, columns);
            }),
            1);
  EXPECT_EQ(polls_and_ending_midway([&] {
              columns = right_rows.matrix().cast<Complex>();
              Utils::apply_right_reduction(reduced, columns);
            }),
            1);
  // Many vectors: a step per block of them, beside the one between the two
  // page stretches of the 33.6 MB copy each run starts with.
  const Index many = 7000;
  const MatrixXcd wide = gaussian(n, many, 4), tall = gaussian(many, n, 5);
  Operand<Complex> turned;
  EXPECT_EQ(polls_and_ending_midway([&] {
              turned = wide;
              Utils::apply_left_reduction(reduced, turned);
            }),
            3);
  EXPECT_EQ(polls_and_ending_midway([&] {
              turned = tall;
              Utils::apply_right_reduction(reduced, turned);
            }),
            3);
}

// sum_k A_k X B_k^dagger.
MatrixXcd applied(const std::vector<MatrixXcd>& left, const std::vector<MatrixXcd>& right, const MatrixXcd& x) {
  MatrixXcd sum = MatrixXcd::Zero(left.front().rows(), left.front().rows());
  for (size_t k = 0; k < left.size(); ++k) sum += left[k] * x * right[k].adjoint();
  return sum;
}

template <class Operators>
std::vector<MatrixXcd> dense_of(const Operators& operators) {
  std::vector<MatrixXcd> dense;
  for (const auto& op : operators) dense.push_back(op.dense());
  return dense;
}

// A map that does not keep Hermiticity, through its Choi matrix: the pairs
// are those of Jacobi's decomposition of the same matrix up to a phase per
// pair and a basis of each repeated value's space, so the map, the Choi
// matrix and the operators' weights are the same.
TEST(SvdStages, ANonHermitianChoiMatrixGivesJacobisMap) {
  using Korvo3::RozudavInformation::Choi;
  using Korvo3::RozudavInformation::Kraus;
  struct MapCase {
    Index in, out, pairs;
  };
  for (const MapCase& m : {MapCase{2, 2, 1}, MapCase{4, 2, 3}, MapCase{2, 4, 8}, MapCase{8, 8, 5}, MapCase{16, 16, 40}}) {
    SCOPED_TRACE(testing::Message() << m.in << " -> " << m.out << ", " << m.pairs << " pairs");
    std::vector<MatrixXcd> a, b;
    for (Index k = 0; k < m.pairs; ++k) {
      a.push_back(gaussian(m.out, m.in, uint64_t(100 * m.in + k)));
      b.push_back(gaussian(m.out, m.in, uint64_t(100 * m.in + k + 50)));
    }
    const Choi choi{Kraus(a, b)};
    const MatrixXcd dense = choi.dense();
    const Kraus back{choi};
    const std::vector<MatrixXcd> left = dense_of(back.left()), right = dense_of(back.right());
    ASSERT_EQ(left.size(), size_t(dense.rows()));
    ASSERT_EQ(right.size(), left.size());

    // The old road: Jacobi's vectors, each pair weighted by its value's root.
    const Eigen::JacobiSVD<MatrixXcd> jacobi(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
    std::vector<MatrixXcd> jacobi_left, jacobi_right;
    for (Index k = 0; k < dense.rows(); ++k) {
      const double root = std::sqrt(jacobi.singularValues()(k));
      jacobi_left.push_back(root * jacobi.matrixU().col(k).reshaped(m.out, m.in));
      jacobi_right.push_back(root * jacobi.matrixV().col(k).reshaped(m.out, m.in));
    }
    const double largest = jacobi.singularValues()(0);
    for (size_t k = 0; k < left.size(); ++k) {
      EXPECT_NEAR(left[k].squaredNorm(), jacobi.singularValues()(Index(k)), 1e-12 * largest) << k;
      EXPECT_NEAR(right[k].squaredNorm(), jacobi.singularValues()(Index(k)), 1e-12 * largest) << k;
    }
    for (uint64_t seed : {1, 2}) {
      const MatrixXcd x = gaussian(m.in, m.in, seed);
      const MatrixXcd expected = applied(jacobi_left, jacobi_right, x);
      EXPECT_LE((applied(left, right, x) - expected).norm(), 1e-12 * expected.norm());
      EXPECT_LE((applied(a, b, x) - expected).norm(), 1e-12 * expected.norm());
    }
    EXPECT_LE((Choi(Kraus(left, right)).dense() - dense).norm(), 1e-12 * dense.norm());
  }
}

}  // namespace
