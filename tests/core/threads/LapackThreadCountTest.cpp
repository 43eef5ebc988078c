// OpenBLAS keeps one thread count for the process, and a call made with
// another count sets it, freeing the buffers of the threads beyond it while
// a call of another thread may still use them. The library's calls never
// change that count, so another thread's calls on the same library (as
// NumPy's are) keep their answers while the library's run beside them on
// teams of any size.

#include <gtest/gtest.h>

#include <omp.h>

#include <Eigen/Core>
#include <atomic>
#include <cstdlib>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/SvdStages.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

using Complex = std::complex<double>;
namespace lapack = Utils::lapack;
using CMatrix = Korvo3::RozudavInformation::Matrix<Complex>;

TEST(LapackThreadCount, CallsRunOnOpenBlasCountOrInTheCallingThread) {
  const int count = lapack::routines().openblas_get_num_threads();
  ASSERT_GE(count, 1);
  EXPECT_EQ(lapack::blas_threads(1), 1);
  EXPECT_EQ(lapack::blas_threads(count), count);
  EXPECT_EQ(lapack::blas_threads(count + 5), count);
  if (count > 2) {
    EXPECT_EQ(lapack::blas_threads(count - 1), 1);
  }
  std::srand(5);
  const Eigen::MatrixXcd m = Eigen::MatrixXcd::Random(300, 300);
  for (const int threads : {1, 2, 3, count, 16}) {
    ThreadCount team(threads);
    EXPECT_GT(CMatrix(m).L2().real(), 0.0);
    EXPECT_EQ(lapack::routines().openblas_get_num_threads(), count) << threads << " threads";
  }
}

// Another thread makes threaded products of its own on OpenBLAS's count,
// each the same bits as the first, while this one computes norms on teams of
// 1, 2 and 3 threads.
TEST(LapackThreadCount, AnotherThreadsCallsKeepTheirAnswers) {
  // OpenBLAS takes its largest count from the environment when it loads,
  // at the first call of a run of this test alone: room for a team of four
  // beside the OMP_NUM_THREADS=2 the tests run with.
  setenv("OMP_NUM_THREADS", "4", 1);
  const int count = lapack::routines().openblas_get_num_threads();
  if (count < 4) GTEST_SKIP() << "OpenBLAS loaded earlier for " << count << " threads";
  constexpr int n = 256;
  std::srand(6);
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
  std::atomic<bool> stop{false};
  std::atomic<int> products{0}, wrong{0};
  std::thread other([&] {
    omp_set_num_threads(4);
    const Complex one(1), zero(0);
    const auto product = [&] {
      Eigen::MatrixXcd c(n, n);
      lapack::routines().zgemm("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
      return c;
    };
    const Eigen::MatrixXcd first = product();
    while (!stop.load()) {
      const Eigen::MatrixXcd c = product();
      if (std::memcmp(c.data(), first.data(), sizeof(Complex) * size_t(c.size())) != 0) ++wrong;
      ++products;
    }
  });
  const Eigen::MatrixXcd m = Eigen::MatrixXcd::Random(200, 200);
  double first_norm = 0;
  for (int round = 0; round < 60 || products.load() < 20; ++round) {
    ThreadCount team(1 + round % 3);
    const double norm = CMatrix(m).L2().real();
    if (round == 0) first_norm = norm;
    EXPECT_NEAR(norm / first_norm, 1.0, 1e-12) << round;
  }
  stop = true;
  other.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << products.load() << " products";
}

// OpenBLAS's threaded matrix-vector products split their sums by thread, so
// the stages' answers may move in the last bits with the count they ran on;
// no further (docs/threads-internals.md names the routes).
TEST(LapackThreadCount, AnswersOnOneThreadAndOnTheCountAgreeToTheLastBits) {
  const int count = lapack::routines().openblas_get_num_threads();
  if (count < 2) GTEST_SKIP() << "OpenBLAS runs on one thread here";
  const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
  Korvo3::parallel::set_team_rules({true, false});  // teams as asked, whatever the load
  constexpr int n = 560;  // steps of more rows than the stages' least for a team
  std::srand(8);
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
  const Eigen::MatrixXcd hermitian = a + a.adjoint();
  const auto largest = [](const Eigen::VectorXd& values) {
    std::vector<Eigen::Index> picked;
    for (Eigen::Index i = values.size() - 4; i < values.size(); ++i) picked.push_back(i);
    return picked;
  };
  struct Answers {
    Eigen::VectorXd eigenvalues, singular_values;
    Eigen::MatrixXcd eigen_vectors, svd_rebuilt;
  };
  const auto answers = [&](int threads) {
    ThreadCount team(threads);
    const Utils::HermitianEigen eigen = Utils::hermitian_eigen(hermitian, largest, "eigen");
    const Utils::SingularValueDecomposition svd = Utils::singular_value_decomposition(a, "svd");
    return Answers{eigen.values, svd.values, eigen.vectors, svd.left * svd.values.asDiagonal() * svd.right.adjoint()};
  };
  const Answers one = answers(1), many = answers(count);
  Korvo3::parallel::set_team_rules(saved);
  const double scale = hermitian.norm();
  EXPECT_LE((one.eigenvalues - many.eigenvalues).norm(), 1e-13 * scale);
  EXPECT_LE((one.singular_values - many.singular_values).norm(), 1e-13 * a.norm());
  EXPECT_LE((one.svd_rebuilt - many.svd_rebuilt).norm(), 1e-13 * a.norm());
  // The largest eigenvalues are apart: their vectors agree up to a phase each.
  for (Eigen::Index j = 0; j < one.eigen_vectors.cols(); ++j)
    EXPECT_NEAR(std::abs(one.eigen_vectors.col(j).dot(many.eigen_vectors.col(j))), 1.0, 1e-12) << j;
  // And the answer is the matrix it came from, to rounding.
  EXPECT_LE((many.svd_rebuilt - a).norm(), 1e-12 * a.norm());
  std::printf("eigenvalues %.3g, singular values %.3g, svd %.3g relative\n",
              (one.eigenvalues - many.eigenvalues).norm() / scale,
              (one.singular_values - many.singular_values).norm() / a.norm(),
              (one.svd_rebuilt - many.svd_rebuilt).norm() / a.norm());
}

}  // namespace
}  // namespace engine_test
