// OpenBLAS keeps one thread count for the process, and a call made with
// another count sets it, freeing the buffers of the threads beyond it while
// a call of another thread may still use them. The library's calls never
// change that count, so another thread's calls on the same library (as
// NumPy's are) keep their answers while the library's run beside them on
// teams of any size.

#include <gtest/gtest.h>

#include <omp.h>

#include <dirent.h>
#include <sched.h>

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
#include "Utils/internal/HermitianStages.h"
#include "Utils/internal/SvdStages.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/ChildProcess.h"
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

int threads_of_this_process() {
  int count = 0;
  if (DIR* const folder = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++count;
    closedir(folder);
  }
  return count;
}

// OpenBLAS starts with a count of every online core where OMP_NUM_THREADS
// is unset, also in a process pinned to fewer: a count no team of the
// library's has room for. Loaded by the library, it takes the count of the
// cores the process may run on, whatever the loading thread's own count,
// which stays; the stages then run on that team, to the last bits of the
// one-thread answer. In a forked child, pinned to two cores before OpenBLAS
// loads.
TEST(LapackThreadCount, CountAbovePinnedCoresIsLoweredAtLoad) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  if (!lapack::kernels().empty()) GTEST_SKIP() << "OpenBLAS loaded earlier in this run";
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 3 || omp_get_num_procs() < 3)
    GTEST_SKIP() << "no two cores to pin to among more";
  const std::string outcome = run_in_child(
      [mask] {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
          if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &two);
            ++taken;
          }
        if (sched_setaffinity(0, sizeof two, &two) != 0) return false;
        unsetenv("OMP_NUM_THREADS");  // read by OpenBLAS as it loads
        int loaded = 0;
        {
          ThreadCount own(1);
          loaded = lapack::routines().openblas_get_num_threads();
          if (omp_get_max_threads() != 1) return false;
        }
        std::printf("OpenBLAS's count %d\n", loaded);
        std::fflush(stdout);
        if (loaded != 2) return false;
        const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
        Korvo3::parallel::set_team_rules({true, false});  // teams as asked, whatever the load
        ThreadCount team_of_two(2);
        const int team = lapack::team_for(Korvo3::parallel::DenseWork::decomposition(1024, 1024));
        if (lapack::blas_threads(team) != 2) return false;
        constexpr int n = 700;  // steps of more rows than the stages' least for a team
        std::srand(9);
        const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
        const Eigen::MatrixXcd hermitian = a + a.adjoint();
        const int before = threads_of_this_process();
        const Utils::Tridiagonal on_team = Utils::reduce_to_tridiagonal(hermitian);
        const int after = threads_of_this_process();
        std::printf("threads before the stage %d, after %d\n", before, after);
        std::fflush(stdout);
        Utils::Tridiagonal alone;
        {
          ThreadCount one(1);
          alone = Utils::reduce_to_tridiagonal(hermitian);
        }
        Korvo3::parallel::set_team_rules(saved);
        const double scale = hermitian.norm();
        return after > before && (on_team.diagonal.vector() - alone.diagonal.vector()).norm() <= 1e-13 * scale &&
               (on_team.sub_diagonal.vector().cwiseAbs() - alone.sub_diagonal.vector().cwiseAbs()).norm() <=
                   1e-13 * scale &&
               lapack::routines().openblas_get_num_threads() == 2;
      },
      60);
  EXPECT_EQ(outcome, "passed");
}

// Another thread makes threaded products of its own on OpenBLAS's count,
// each the same bits as the first, while this one computes norms on teams of
// 1, 2 and 3 threads.
TEST(LapackThreadCount, AnotherThreadsCallsKeepTheirAnswers) {
  constexpr int n = 256;
  std::srand(6);
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
  std::atomic<bool> stop{false}, counted{false};
  std::atomic<int> products{0}, wrong{0};
  // Its first product sets OpenBLAS's count to its own four, as NumPy's
  // threads do, beside the OMP_NUM_THREADS=2 the tests run with.
  std::thread other([&] {
    omp_set_num_threads(4);
    const Complex one(1), zero(0);
    const auto product = [&] {
      Eigen::MatrixXcd c(n, n);
      lapack::routines().zgemm("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
      return c;
    };
    const Eigen::MatrixXcd first = product();
    counted = true;
    while (!stop.load()) {
      const Eigen::MatrixXcd c = product();
      if (std::memcmp(c.data(), first.data(), sizeof(Complex) * size_t(c.size())) != 0) ++wrong;
      ++products;
    }
  });
  while (!counted.load()) std::this_thread::yield();
  if (lapack::routines().openblas_get_num_threads() < 4) {
    stop = true;
    other.join();
    GTEST_SKIP() << "OpenBLAS runs on fewer than four threads here";
  }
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
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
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
