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
#include <cstring>
#include <string>
#include <thread>

#include "RozudavInformation/MatrixInterface.h"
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

}  // namespace
}  // namespace engine_test
