// Every route the library sends to its OpenBLAS, on operands whose readable
// memory ends where an unmapped page begins: a kernel that reads past an
// operand (as the zgemv kernels of Debian 12's OpenBLAS do on AVX2 and
// AVX-512 processors) ends the child process instead of reading a
// neighbour's memory. The library's own operands are placed there by its
// test hook with their slack before the page; the matrices a caller hands
// over in place (products' factors and destinations, the matrix-vector
// product's operands) are placed there by the test, with no slack at all.
// Each route runs in a child process, and its answer is checked against
// Eigen's.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <complex>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <Eigen/SVD>

#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/BlasOperand.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/SvdStages.h"
#include "core/engine/ChildProcess.h"
#include "reference/DenseReference.h"
#include "reference/Sanitizers.h"

namespace {

using Eigen::Index;
using Eigen::MatrixXcd;
using Complex = std::complex<double>;
using engine_test::run_in_child;
namespace lapack = Utils::lapack;
using reference::gaussian;

constexpr int kSeconds = 120;

// `count` elements ending where an unmapped page begins (kept mapped,
// without access, while it lives).
class BeforeUnmappedPage {
 public:
  explicit BeforeUnmappedPage(Index count) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = size_t(count) * sizeof(Complex);
    m_readable = (bytes + page - 1) / page * page;
    m_mapped = static_cast<char*>(
        mmap(nullptr, m_readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(m_mapped + m_readable, page, PROT_NONE);
    m_data = reinterpret_cast<Complex*>(m_mapped + m_readable - bytes);
  }
  ~BeforeUnmappedPage() { munmap(m_mapped, m_readable + size_t(sysconf(_SC_PAGESIZE))); }
  BeforeUnmappedPage(const BeforeUnmappedPage&) = delete;
  BeforeUnmappedPage& operator=(const BeforeUnmappedPage&) = delete;
  Complex* data() const { return m_data; }

 private:
  char* m_mapped = nullptr;
  size_t m_readable = 0;
  Complex* m_data = nullptr;
};

// Sides around the reductions' panel (32) and crossover (128), and one whose
// steps run on a team of two.
const std::vector<Index> kSides = {5, 16, 31, 33, 64, 100, 129, 200, 300, 600};

// Runs `check` in a child whose library operands are placed before unmapped
// pages, on teams as large as asked (so the largest side's steps take two
// threads); tells how the child ended.
std::string placed_in_child(const std::function<bool()>& check) {
  return run_in_child(
      [&] {
        lapack::place_operands_before_unmapped_pages_for_tests(true);
        Korvo3::parallel::set_team_rules({true, false});
        return check();
      },
      kSeconds);
}

// The hook itself: the last byte of the slack is readable and the next one
// is not, so a route reading past its slack fails its test.
TEST(OperandsBeforeUnmappedPages, TheSlackEndsWhereTheUnmappedPageBegins) {
  // The sanitizer runtime takes the fault for its own report and exit code.
  if (reference::kUnderSanitizers) GTEST_SKIP() << "a child's page fault under the sanitizer runtime";
  for (const Index rows : {Index(1), Index(7), Index(300)}) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    const size_t slack = lapack::slack_bytes(rows, sizeof(Complex));
    EXPECT_EQ(slack, size_t(rows) * sizeof(Complex) + 64);
    const auto read_at = [&](size_t past_end) {
      return [=] {
        lapack::place_operands_before_unmapped_pages_for_tests(true);
        lapack::Operand<Complex> operand(rows, 3);
        const volatile char* end = reinterpret_cast<const char*>(operand.data() + operand.size());
        return end[past_end] == 0;  // fresh pages hold zeros
      };
    };
    EXPECT_EQ(run_in_child(read_at(slack - 1), kSeconds), "passed");
    EXPECT_EQ(run_in_child(read_at(slack), kSeconds), "ended by signal " + std::to_string(SIGSEGV));
  }
}

TEST(OperandsBeforeUnmappedPages, SingularValueDecompositionStages) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const std::string outcome = placed_in_child([] {
    bool all = true;
    for (const Index n : kSides) {
      const MatrixXcd a = gaussian(n, n, uint64_t(n));
      const Utils::SingularValueDecomposition svd = Utils::staged_singular_value_decomposition(a, "no convergence");
      const MatrixXcd rebuilt = svd.left * svd.values.cast<Complex>().asDiagonal() * svd.right.adjoint();
      const Eigen::BDCSVD<MatrixXcd> jacobi(a);
      const bool right = (rebuilt - a).norm() <= 1e-12 * a.norm() &&
                         (svd.values - jacobi.singularValues()).cwiseAbs().maxCoeff() <=
                             1e-12 * jacobi.singularValues()(0);
      if (!right) std::fprintf(stderr, "side %ld: wrong decomposition\n", long(n));
      all = all && right;
    }
    return all;
  });
  EXPECT_EQ(outcome, "passed");
}

TEST(OperandsBeforeUnmappedPages, HermitianStages) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const std::string outcome = placed_in_child([] {
    bool all = true;
    for (const Index n : kSides) {
      const MatrixXcd g = gaussian(n, n, uint64_t(n) + 7);
      const MatrixXcd h = (g + g.adjoint()) / 2.0;
      const auto every = [](const Eigen::VectorXd& values) {
        std::vector<Index> picked(size_t(values.size()));
        for (size_t k = 0; k < picked.size(); ++k) picked[k] = Index(k);
        return picked;
      };
      const Utils::HermitianEigen solved = Utils::staged_hermitian_eigen(h, every, "no convergence");
      const Utils::HermitianEigen values_only = Utils::staged_hermitian_eigen(h, nullptr, "no convergence");
      const MatrixXcd& v = solved.vectors;
      const bool right = (h * v - v * solved.values.cast<Complex>().asDiagonal()).norm() <= 1e-12 * h.norm() &&
                         (v.adjoint() * v - MatrixXcd::Identity(n, n)).norm() <= 1e-12 * double(n) &&
                         (values_only.values - solved.values).cwiseAbs().maxCoeff() <= 1e-12 * h.norm();
      if (!right) std::fprintf(stderr, "side %ld: wrong decomposition\n", long(n));
      all = all && right;
    }
    return all;
  });
  EXPECT_EQ(outcome, "passed");
}

// The largest singular value through the Gram matrix (its product and its
// Hermitian stages), of tall and wide matrices.
TEST(OperandsBeforeUnmappedPages, GramProduct) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const std::string outcome = placed_in_child([] {
    bool all = true;
    for (const auto& [rows, cols] : std::vector<std::pair<Index, Index>>{{40, 17}, {17, 40}, {300, 129}, {129, 700}}) {
      const MatrixXcd a = gaussian(rows, cols, uint64_t(rows * cols));
      const double largest = Eigen::JacobiSVD<MatrixXcd>(a).singularValues()(0);
      const double l2 = Korvo3::RozudavInformation::Matrix<Complex>(a).L2().real();
      const bool right = std::abs(l2 - largest) <= 1e-12 * largest;
      if (!right) std::fprintf(stderr, "%ld x %ld: %.17g, not %.17g\n", long(rows), long(cols), l2, largest);
      all = all && right;
    }
    return all;
  });
  EXPECT_EQ(outcome, "passed");
}

// op(m) of a stored matrix, copied before an unmapped page.
struct PlacedFactor {
  MatrixXcd stored;
  BeforeUnmappedPage memory;
  lapack::Factor factor;
  PlacedFactor(Index rows, Index cols, char op, uint64_t seed)
      : stored(gaussian(op == 'N' ? rows : cols, op == 'N' ? cols : rows, seed)), memory(stored.size()) {
    std::memcpy(static_cast<void*>(memory.data()), stored.data(), size_t(stored.size()) * sizeof(Complex));
    factor = {memory.data(), rows, cols, stored.rows(), op};
  }
  MatrixXcd applied() const {
    return op() == 'N' ? stored : op() == 'T' ? MatrixXcd(stored.transpose()) : MatrixXcd(stored.adjoint());
  }
  char op() const { return factor.op; }
};

// Products cut into tiles, every op of either factor, the destination
// before an unmapped page as well.
TEST(OperandsBeforeUnmappedPages, TiledProducts) {
  const std::string outcome = run_in_child(
      [] {
        if (!lapack::blas_products()) return false;
        bool all = true;
        struct Shape {
          Index rows, depth, cols;
        };
        for (const Shape s : {Shape{3, 700, 5}, Shape{31, 17, 129}, Shape{600, 130, 520}, Shape{1100, 64, 40}})
          for (const char op_a : {'N', 'T', 'C'})
            for (const char op_b : {'N', 'T', 'C'}) {
              const PlacedFactor a(s.rows, s.depth, op_a, 1), b(s.depth, s.cols, op_b, 2);
              const BeforeUnmappedPage dst(s.rows * s.cols);
              lapack::blas_product(dst.data(), s.rows, a.factor, b.factor);
              const MatrixXcd expected = a.applied() * b.applied();
              const double error =
                  (Eigen::Map<const MatrixXcd>(dst.data(), s.rows, s.cols) - expected).norm() / expected.norm();
              if (error > 1e-13) std::fprintf(stderr, "%c%c %ld x %ld x %ld: %g\n", op_a, op_b, long(s.rows),
                                              long(s.depth), long(s.cols), error);
              all = all && error <= 1e-13;
            }
        return all;
      },
      kSeconds);
  EXPECT_EQ(outcome, "passed");
}

// y = op(a) x, with a, x and y each before an unmapped page.
TEST(OperandsBeforeUnmappedPages, MatrixVectorProducts) {
  const std::string outcome = run_in_child(
      [] {
        if (!lapack::blas_products()) return false;
        bool all = true;
        for (const auto& [rows, cols] :
             std::vector<std::pair<Index, Index>>{{1, 9000}, {3, 5}, {64, 64}, {257, 33}, {1000, 1001}, {4096, 16}})
          for (const char op : {'N', 'T', 'C'}) {
            const PlacedFactor a(rows, cols, op, 3);
            const MatrixXcd x_stored = gaussian(cols, 1, 4);
            const BeforeUnmappedPage x(cols), y(rows);
            std::memcpy(static_cast<void*>(x.data()), x_stored.data(), size_t(cols) * sizeof(Complex));
            lapack::blas_matrix_vector(y.data(), a.factor, x.data());
            const MatrixXcd expected = a.applied() * x_stored;
            const double error =
                (Eigen::Map<const MatrixXcd>(y.data(), rows, 1) - expected).norm() / expected.norm();
            if (error > 1e-13) std::fprintf(stderr, "%c %ld x %ld: %g\n", op, long(rows), long(cols), error);
            all = all && error <= 1e-13;
          }
        return all;
      },
      kSeconds);
  EXPECT_EQ(outcome, "passed");
}

}  // namespace
