// OpenBLAS takes a work buffer of its pool for each call, maps another where
// none is free, and retries that mapping for ever where an address-space
// limit refuses it; its load maps a buffer a thread of its count the same
// way. Every call of the library that reaches OpenBLAS, on teams wider than
// any before it, under such a limit that leaves less than a buffer: it runs
// (on the threads the pool has buffers for, to the bit what it gives
// without the limit) or is refused with the sized text, never hangs. Each
// case runs in a child that is killed past its time limit.

#include <gtest/gtest.h>

#include <omp.h>
#include <sys/resource.h>

#include <Eigen/Core>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/SvdStages.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

namespace engine_test {
namespace {

namespace lapack = Utils::lapack;
namespace parallel = Korvo3::parallel;
using Matrix = Eigen::MatrixXcd;

constexpr size_t kMiB = size_t{1} << 20;
// Room for the teams' stacks and the results, not for a buffer of the pool.
constexpr size_t kRoom = 96 * kMiB;
constexpr int kSeconds = 120;

// The soft limit only, so that the child may lift it again.
bool cap_softly(size_t more) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  if (more != 0) settle_allocator();
  limit.rlim_cur = more == 0 ? limit.rlim_max : rlim_t(mapped_bytes() + more);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  read_limits_afresh();
  return true;
}

Matrix random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::srand(seed);
  return Matrix::Random(rows, cols);
}

bool same_bits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(std::complex<double>)) == 0;
}

lapack::Factor factor(const Matrix& m) { return {m.data(), m.rows(), m.cols(), m.rows(), 'N'}; }

// A call of the table: its result as a matrix (values in one column).
using Call = std::function<Matrix()>;

struct Case {
  const char* name;
  Call call;
};

const Matrix& left() {
  static const Matrix m = random_matrix(768, 512, 1);
  return m;
}
const Matrix& right() {
  static const Matrix m = random_matrix(512, 768, 2);
  return m;
}
const Matrix& square() {
  static const Matrix m = random_matrix(400, 400, 3);
  return m;
}
const Matrix& tall() {
  static const Matrix m = random_matrix(8192, 256, 4);
  return m;
}

std::vector<Case> cases() {
  return {
      {"blas_product",
       [] {
         Matrix out(left().rows(), right().cols());
         lapack::blas_product(out.data(), out.rows(), factor(left()), factor(right()));
         return out;
       }},
      {"blas_product_add",
       [] {
         Matrix out = Matrix::Ones(left().rows(), right().cols());
         lapack::blas_product_add(out.data(), out.rows(), factor(left()), factor(right()), false);
         return out;
       }},
      {"blas_matrix_vector",
       [] {
         const Matrix x = Matrix::Ones(tall().cols(), 1);
         Matrix y(tall().rows(), 1);
         lapack::blas_matrix_vector(y.data(), factor(tall()), x.data());
         return y;
       }},
      // The Gram matrix of its columns (ProductByColumns.cpp), then its eigenvalues.
      {"Matrix::L2",
       [] {
         Matrix out(1, 1);
         out(0, 0) = Korvo3::RozudavInformation::Matrix<std::complex<double>>(tall()).L2();
         return out;
       }},
      {"hermitian_eigen",
       [] {
         const Utils::HermitianEigen found = Utils::staged_hermitian_eigen(
             square(), [](const Eigen::VectorXd& v) { return std::vector<Eigen::Index>{0, v.size() - 1}; }, "eigen");
         Matrix out(found.values.size() + found.vectors.size(), 1);
         out << found.values.cast<std::complex<double>>(), found.vectors.reshaped();
         return out;
       }},
      {"singular_value_decomposition",
       [] {
         const Utils::SingularValueDecomposition found = Utils::staged_singular_value_decomposition(square(), "svd");
         Matrix out(found.values.size() + found.left.size() + found.right.size(), 1);
         out << found.values.cast<std::complex<double>>(), found.left.reshaped(), found.right.reshaped();
         return out;
       }},
  };
}

// In a child: the library loaded and one buffer of its pool mapped by a
// call of one thread; the call's result on one thread (the products: the
// same bits on every team) or on the team it will have (the stages), before
// the limit; then, under the limit, the same call on teams as wide as the
// machine, past the load watch, of threads started before it: run to the
// same bits, or refused naming its bytes.
bool runs_to_the_same_bits_or_is_refused(const Call& call, bool reference_on_one_thread) {
  parallel::set_team_rules({false, false});
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  lapack::blas_product(Matrix(16, 16).data(), 16, factor(random_matrix(16, 64, 5)), factor(random_matrix(64, 16, 6)));
  if (!reference_on_one_thread) omp_set_num_threads(threads);
  const Matrix reference = call();
  omp_set_num_threads(threads);
  // The team's threads started before the limit, none of them a caller yet:
  // the limit leaves no room to start more.
  parallel::for_range_on(uint64_t(threads), threads, [](uint64_t, uint64_t, int) {});
  if (!cap_address_space(kRoom)) return false;
  try {
    const Matrix found = call();
    if (!same_bits(found, reference)) std::fprintf(stderr, "ran to other bits\n");
    return same_bits(found, reference);
  } catch (const std::bad_alloc& error) {
    const std::string text = error.what();
    std::fprintf(stderr, "refused: %s\n", text.c_str());
    return text.find(" needs ") != std::string::npos && text.find(" bytes") != std::string::npos;
  }
}

TEST(BlasUnderAddressSpaceCap, EveryCallRunsToTheSameBitsOrIsRefusedOnWiderTeams) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  for (const Case& c : cases()) {
    const bool products = std::string(c.name).find("product") != std::string::npos ||
                          std::string(c.name) == "Matrix::L2" || std::string(c.name) == "blas_matrix_vector";
    EXPECT_EQ(run_in_child([&] { return runs_to_the_same_bits_or_is_refused(c.call, products); }, kSeconds),
              "passed")
        << c.name;
  }
}

// The first call of a process that has not loaded OpenBLAS, under a limit
// that leaves less than the load maps: refused naming its bytes; once the
// limit is lifted, the same call runs.
TEST(BlasUnderAddressSpaceCap, TheLoadUnderTheLimitIsRefusedThenRunsWithoutIt) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  for (const Case& c : cases()) {
    EXPECT_EQ(run_in_child(
                  [&] {
                    if (!cap_softly(kRoom)) return false;
                    try {
                      c.call();
                      std::fprintf(stderr, "ran under the limit\n");
                      return false;
                    } catch (const std::bad_alloc& error) {
                      const std::string text = error.what();
                      std::fprintf(stderr, "refused: %s\n", text.c_str());
                      if (text.find(" needs ") == std::string::npos) return false;
                    }
                    if (!cap_softly(0)) return false;
                    try {
                      return c.call().size() > 0;
                    } catch (const std::exception& error) {
                      std::fprintf(stderr, "then: %s\n", error.what());
                      return false;
                    }
                  },
                  kSeconds),
              "passed")
        << c.name;
  }
}

}  // namespace
}  // namespace engine_test
