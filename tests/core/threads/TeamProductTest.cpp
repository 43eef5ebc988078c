// Products on the team, on the system's BLAS and, where it is missing, in
// blocks of columns on Eigen: the result is the same bit for bit whatever the
// team, the load watch, the factors' shapes (tails of columns, depths cut
// into several panels or one) or the kind of factor (an adjoint, a
// transpose, blocks of them, a block of columns as destination), and it is
// the product within rounding; on Eigen it is Eigen's one-thread product.
// And the team such a product asks for, and the threads that work on it.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Core/Threads/internal/CpuQuota.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

namespace parallel = Korvo3::parallel;

class TeamRulesSaved {
 public:
  TeamRulesSaved() : m_saved(parallel::team_rules()) {}
  ~TeamRulesSaved() { parallel::set_team_rules(m_saved); }

 private:
  parallel::TeamRules m_saved;
};

// Products on the BLAS (where it loads) or on Eigen while it lives.
class BlasProducts {
 public:
  explicit BlasProducts(bool on) { Utils::lapack::set_blas_products(on); }
  ~BlasProducts() { Utils::lapack::set_blas_products(true); }
};

Eigen::MatrixXcd seeded(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::srand(seed);
  return Eigen::MatrixXcd::Random(rows, cols);
}

// Eigen's product in the calling thread alone.
template <class Rhs>
Eigen::MatrixXcd one_thread_product(const Eigen::MatrixXcd& a, const Rhs& b) {
  ThreadCount one(1);
  Eigen::MatrixXcd c(a.rows(), b.cols());
  c.noalias() = a * b;
  return c;
}

bool same_bits(const Eigen::MatrixXcd& x, const Eigen::MatrixXcd& y) {
  return x.rows() == y.rows() && x.cols() == y.cols() &&
         std::equal(x.data(), x.data() + x.size(), y.data(), [](const auto& p, const auto& q) {
           return std::memcmp(&p, &q, sizeof p) == 0;
         });
}

struct Shape {
  Eigen::Index rows, depth, cols;
};

// Coarse products (at least 2^26 multiply-adds) of several shapes: a depth
// that Eigen cuts into panels and one it does not, columns that are no
// multiple of the blocks, fewer rows than columns; and two that run as Eigen
// runs them (too few columns to cut, too little work).
const Shape kShapes[] = {
    {512, 512, 512}, {301, 700, 333}, {130, 1030, 515}, {2100, 48, 700}, {1100, 1100, 60}, {200, 200, 200},
};

// The product team_product gives on one thread.
template <class Rhs>
Eigen::MatrixXcd team_product_on_one_thread(const Eigen::MatrixXcd& a, const Rhs& b) {
  ThreadCount one(1);
  Eigen::MatrixXcd c(a.rows(), b.cols());
  parallel::team_product(c, a, b);
  return c;
}

TEST(TeamProduct, GivesTheSameProductOnEveryTeam) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const TeamRulesSaved saved;
  for (const bool blas : {true, false}) {
    const BlasProducts route(blas);
    if (blas && !Utils::lapack::blas_products()) continue;
    for (const Shape& s : kShapes) {
      const Eigen::MatrixXcd a = seeded(s.rows, s.depth, 1), b = seeded(s.depth, s.cols, 2);
      const Eigen::MatrixXcd eigen = one_thread_product(a, b);
      const Eigen::MatrixXcd expected = blas ? team_product_on_one_thread(a, b) : eigen;
      // On the BLAS every product is cut by its shape alone; on Eigen only
      // the coarse ones are cut, the others run as Eigen runs them.
      const bool same = blas || (double(s.rows) * double(s.depth) * double(s.cols) >= parallel::kCoarseProductWork &&
                                 s.cols >= 2 * parallel::kLeastBlockColumns);
      EXPECT_LE((expected - eigen).cwiseAbs().maxCoeff(), 1e-13 * double(s.depth));
      for (const bool watch : {true, false}) {
        parallel::set_team_rules({true, watch});
        for (const int threads : {1, 2, 3, 4, 16}) {
          ThreadCount count(threads);
          Eigen::MatrixXcd c(s.rows, s.cols);
          parallel::team_product(c, a, b);
          const std::string what = std::string(blas ? "BLAS, " : "Eigen, ") + std::to_string(s.rows) + " x " +
                                   std::to_string(s.depth) + " x " + std::to_string(s.cols) + ", " +
                                   std::to_string(threads) + " threads";
          EXPECT_EQ(omp_get_max_threads(), threads) << what;
          if (same)
            EXPECT_TRUE(same_bits(c, expected)) << what;
          else
            EXPECT_LE((c - expected).cwiseAbs().maxCoeff(), 1e-12 * double(s.depth)) << what;
        }
      }
    }
  }
}

// A product added onto a destination is, to the bit, the product made whole
// and then added element by element (or added onto zeros, whatever the
// destination held), on every team, on the BLAS and on Eigen: each shape,
// a right factor that is an adjoint, and a destination that is a block of
// columns of a larger matrix.
TEST(TeamProduct, AddedProductIsTheSumWithTheWholeProductToTheBit) {
  KORVO_RUN_WITH_PASSIVE_WAITS(590);
  const TeamRulesSaved saved;
  for (const bool blas : {true, false}) {
    const BlasProducts route(blas);
    for (const Shape& s : kShapes) {
      // On Eigen (baseline kernels, seconds a product here): one shape cut
      // into blocks, and the two that run as Eigen runs them.
      if (!blas && s.rows != 301 && s.cols != 60 && s.rows != 200) continue;
      const Eigen::MatrixXcd a = seeded(s.rows, s.depth, 31), b = seeded(s.depth, s.cols, 32),
                             k = seeded(s.cols, s.depth, 33), before = seeded(s.rows, s.cols + 20, 34);
      for (const bool watch : {true, false}) {
        parallel::set_team_rules({true, watch});
        for (const int threads : {1, 2, 3, 4}) {
          ThreadCount count(threads);
          const std::string what = std::string(blas ? "BLAS, " : "Eigen, ") + std::to_string(s.rows) + " x " +
                                   std::to_string(s.depth) + " x " + std::to_string(s.cols) + ", " +
                                   std::to_string(threads) + " threads";
          // Eigen's own parallel products (too few columns to cut, too
          // little work) differ from team to team: the same team's product.
          Eigen::MatrixXcd plain(s.rows, s.cols), adjoint(s.rows, s.cols);
          parallel::team_product(plain, a, b);
          parallel::team_product(adjoint, a, k.adjoint());
          Eigen::MatrixXcd sum = before.leftCols(s.cols);
          parallel::team_product_add(sum, a, b, false);
          EXPECT_TRUE(same_bits(sum, Eigen::MatrixXcd(before.leftCols(s.cols) + plain))) << what;
          Eigen::MatrixXcd onto = before;
          parallel::team_product_add(onto.middleCols(10, s.cols), a, k.adjoint(), true);
          EXPECT_TRUE(same_bits(onto.middleCols(10, s.cols), Eigen::MatrixXcd::Zero(s.rows, s.cols) + adjoint))
              << what << ", onto zeros";
          EXPECT_TRUE(same_bits(onto.leftCols(10), before.leftCols(10))) << what;
          EXPECT_TRUE(same_bits(onto.rightCols(10), before.rightCols(10))) << what;
        }
      }
    }
  }
}

// The factors as the channels pass them: the right one an adjoint, the
// destination a block of columns of a larger matrix; and the product inside
// a caller's region, which runs in the calling thread.
TEST(TeamProduct, TakesExpressionsAndRunsInTheCallersRegion) {
  const Eigen::MatrixXcd a = seeded(512, 512, 3), k = seeded(600, 512, 4);
  for (const bool blas : {true, false}) {
    const BlasProducts route(blas);
    const std::string what = blas ? "BLAS" : "Eigen";
    const Eigen::MatrixXcd expected =
        blas ? team_product_on_one_thread(a, k.adjoint()) : one_thread_product(a, k.adjoint());
    ThreadCount four(4);
    Eigen::MatrixXcd wide = Eigen::MatrixXcd::Zero(512, 700);
    parallel::team_product(wide.middleCols(50, 600), a, k.adjoint());
    EXPECT_TRUE(same_bits(wide.middleCols(50, 600), expected)) << what;
    EXPECT_EQ(wide.leftCols(50).cwiseAbs().maxCoeff(), 0.0) << what;
    EXPECT_EQ(wide.rightCols(50).cwiseAbs().maxCoeff(), 0.0) << what;
    // Against independent sums: each entry a plain loop over the depth.
    for (const auto& [i, j] : {std::pair{0, 0}, std::pair{511, 599}, std::pair{100, 333}}) {
      std::complex<double> sum = 0;
      for (Eigen::Index d = 0; d < 512; ++d) sum += a(i, d) * std::conj(k(j, d));
      EXPECT_NEAR(std::abs(wide(i, 50 + j) - sum), 0.0, 1e-12) << what;
    }
    Eigen::MatrixXcd inside(512, 600);
    int team_inside = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
      {
        team_inside = parallel::product_team(4, parallel::DenseWork::product(512, 512, 600),
                                             parallel::ProductSplit::dynamic);
        parallel::team_product(inside, a, k.adjoint());
      }
    }
    EXPECT_EQ(team_inside, 1) << what;
    EXPECT_TRUE(same_bits(inside, expected)) << what;
  }
}

// Each kind of factor the BLAS reads in place (a transpose, an adjoint, blocks
// of rows or columns of them, a block as either factor) gives the product of
// the matrices as Eigen evaluates them, on one thread and on four alike.
TEST(TeamProduct, EveryKindOfFactorOnTheBlas) {
  const Eigen::MatrixXcd m = seeded(700, 600, 5), n = seeded(650, 700, 6);
  using ByRows = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const auto check = [&]<class Result = Eigen::MatrixXcd>(const auto& a, const auto& b, const std::string& what,
                                                          Result = {}) {
    const Eigen::MatrixXcd x = a, y = b;
    const Eigen::MatrixXcd eigen = one_thread_product(x, y);
    Result one(x.rows(), y.cols()), four(x.rows(), y.cols());
    {
      ThreadCount count(1);
      parallel::team_product(one, a, b);
    }
    {
      ThreadCount count(4);
      parallel::team_product(four, a, b);
    }
    EXPECT_LE((one - eigen).cwiseAbs().maxCoeff(), 1e-12 * double(x.cols())) << what;
    EXPECT_TRUE(one == four) << what;
  };
  check(m.transpose(), n.transpose(), "transpose times transpose");
  check(m.adjoint(), n.adjoint(), "adjoint times adjoint");
  check(m.middleRows(40, 600), n.middleCols(10, 600).adjoint(), "block of rows times adjoint of a block");
  check(n.adjoint().middleCols(8, 500), m.middleCols(20, 520), "block of an adjoint times a block");
  check(m.adjoint().middleRows(3, 401), n.adjoint().middleCols(7, 333), "blocks of adjoints");
  check(m.transpose().middleRows(5, 300), m.middleCols(1, 555), "block of a transpose");
  // Matrices stored by rows, as the MPS engine's, and a destination stored
  // by rows (made as the transpose of the product).
  const ByRows r = m, s = n.transpose().topRows(600);
  const Eigen::MatrixXcd c = seeded(600, 480, 7);
  check(r, s, "stored by rows", ByRows());
  check(r.middleRows(9, 500), c.middleCols(2, 470), "block stored by rows times one by columns", ByRows());
  check(c.adjoint(), r.transpose(), "into a destination stored by rows", ByRows());
  check(r.transpose(), n.transpose(), "transpose of one stored by rows");
  check(r.adjoint(), n.adjoint(), "adjoint of one stored by rows (on Eigen)", ByRows());
}

// The tiles of the BLAS's products cover every entry once, start on the
// kernels' steps (rows on 8, columns on their groups' common multiple), and
// depend on the product's shape alone. Rows are cut
// only where the blocks of columns are too few for a team, in pieces that
// cost little (of 504 rows or more), and there are tiles for a team of
// eight where the blocks and pieces allow.
TEST(TeamProduct, BlasTilesCoverTheProduct) {
  using Utils::lapack::TileCut;
  for (const int64_t rows : {1, 8, 63, 130, 301, 512, 1024, 2100, 4096})
    for (const int64_t cols : {1, 31, 64, 65, 515, 1024, 4096}) {
      const Utils::lapack::TileCut cut(rows, cols);
      const std::string what = std::to_string(rows) + " x " + std::to_string(cols);
      Eigen::MatrixXi covered = Eigen::MatrixXi::Zero(rows, cols);
      for (int64_t k = 0; k < cut.tiles(); ++k) {
        const auto t = cut.tile(k);
        ASSERT_GT(t.height, 0) << what;
        ASSERT_GT(t.width, 0) << what;
        ASSERT_LE(t.row + t.height, rows) << what;
        ASSERT_LE(t.col + t.width, cols) << what;
        EXPECT_EQ(t.row % 8, 0) << what;
        EXPECT_EQ(t.col % TileCut::kColumnStep, 0) << what;
        covered.block(t.row, t.col, t.height, t.width).array() += 1;
      }
      EXPECT_TRUE((covered.array() == 1).all()) << what;
      if (cut.pieces > 1) {
        EXPECT_LT(cut.blocks, TileCut::kLeastTiles) << what;
        EXPECT_GE(rows / cut.pieces, TileCut::kLeastTileRows - 8) << what;
      }
      if (cut.blocks > 1) {
        EXPECT_GE(cols / cut.blocks, TileCut::kLeastTileColumns - 8) << what;
      }
      const int64_t allowed = std::max<int64_t>(1, cols / TileCut::kLeastTileColumns) *
                              std::max<int64_t>(1, rows / TileCut::kLeastTileRows);
      EXPECT_GE(cut.tiles(), std::min(TileCut::kLeastTiles, allowed)) << what;
    }
}

// A product of the full height gives, on every team, the bits of one call of
// the BLAS over the whole product: the tiles' cuts of columns fall where
// the kernels' groups of columns end. Sides that leave groups' tails, and
// each kind of factor.
TEST(TeamProduct, BlasTilesGiveTheBitsOfOneWholeCall) {
  if (!Utils::lapack::blas_products()) GTEST_SKIP() << "no BLAS";
  const TeamRulesSaved saved;
  parallel::set_team_rules({true, false});
  const Utils::lapack::Routines& blas = Utils::lapack::routines();
  const Eigen::MatrixXcd m = seeded(700, 1000, 11), n = seeded(1000, 1001, 12);
  struct Case {
    char op_a, op_b;
    Eigen::Index rows, depth, cols;
  };
  for (const Case& c : {Case{'N', 'N', 700, 1000, 1001}, Case{'N', 'C', 700, 1000, 1000}, Case{'T', 'N', 1000, 700, 1001},
                        Case{'C', 'T', 1000, 700, 998}, Case{'N', 'N', 300, 333, 1000}}) {
    const auto factor = [](const Eigen::MatrixXcd& x, char op, Eigen::Index rows, Eigen::Index cols) {
      return Utils::lapack::Factor{x.data(), rows, cols, x.rows(), op};
    };
    // op(m) and op(n) of the case's sizes, as the BLAS reads them.
    const Eigen::MatrixXcd a = c.op_a == 'N' ? Eigen::MatrixXcd(m.topLeftCorner(c.rows, c.depth))
                                             : Eigen::MatrixXcd(n.topLeftCorner(c.depth, c.rows));
    const Eigen::MatrixXcd b = c.op_b == 'N' ? Eigen::MatrixXcd(n.topLeftCorner(c.depth, c.cols))
                                             : Eigen::MatrixXcd(seeded(c.cols, c.depth, 13));
    ASSERT_EQ(Utils::lapack::TileCut(c.rows, c.cols).pieces, 1);
    Eigen::MatrixXcd whole(c.rows, c.cols);
    {
      const Utils::lapack::LapackTeam one{Utils::lapack::LapackTeam::OneThreadCalls{}};
      const int rows = int(c.rows), cols = int(c.cols), depth = int(c.depth), lda = int(a.rows()),
                ldb = int(b.rows());
      const std::complex<double> alpha(1), beta(0);
      const char op_a[2] = {c.op_a, 0}, op_b[2] = {c.op_b, 0};
      blas.zgemm(op_a, op_b, &rows, &cols, &depth, &alpha, a.data(), &lda, b.data(), &ldb, &beta, whole.data(), &rows,
                 1, 1);
    }
    const std::string what = std::string{c.op_a, ' ', c.op_b, ' '} + std::to_string(c.rows) + " x " +
                             std::to_string(c.depth) + " x " + std::to_string(c.cols);
    for (const int threads : {1, 2, 3, 4}) {
      ThreadCount count(threads);
      Eigen::MatrixXcd tiled(c.rows, c.cols);
      Utils::lapack::blas_product(tiled.data(), tiled.rows(), factor(a, c.op_a, c.rows, c.depth),
                                  factor(b, c.op_b, c.depth, c.cols));
      EXPECT_TRUE(same_bits(tiled, whole)) << what << ", " << threads << " threads";
    }
  }
}

// Matrix-vector products on the BLAS (as the channels' superoperators take
// them): the product of Eigen's within rounding for each kind of matrix and
// a row count that leaves pieces with tails, the same bits on every team.
TEST(TeamProduct, MatrixVectorOnTheBlas) {
  if (!Utils::lapack::blas_products()) GTEST_SKIP() << "no BLAS";
  const TeamRulesSaved saved;
  parallel::set_team_rules({true, false});
  for (const Shape& s : {Shape{4096, 4096, 1}, Shape{1037, 700, 1}, Shape{9, 300, 1}, Shape{2000, 0, 1}}) {
    const Eigen::MatrixXcd m = seeded(s.rows, s.depth, 11), t = m.transpose();
    const Eigen::VectorXcd x = seeded(s.depth, 1, 12);
    for (const char op : {'N', 'T', 'C'}) {
      const std::string what = std::to_string(s.rows) + " x " + std::to_string(s.depth) + " " + op;
      const Utils::lapack::Factor a = op == 'N' ? Utils::lapack::Factor{m.data(), s.rows, s.depth, s.rows, 'N'}
                                                : Utils::lapack::Factor{t.data(), s.rows, s.depth, s.depth, op};
      const Eigen::VectorXcd expected = op == 'C' ? Eigen::VectorXcd(t.adjoint() * x) : Eigen::VectorXcd(m * x);
      Eigen::VectorXcd one(s.rows), three(s.rows);
      {
        ThreadCount count(1);
        Utils::lapack::blas_matrix_vector(one.data(), a, x.data());
      }
      {
        ThreadCount count(3);
        Utils::lapack::blas_matrix_vector(three.data(), a, x.data());
      }
      EXPECT_LE((one - expected).cwiseAbs().maxCoeff(), 1e-13 * double(std::max<Eigen::Index>(1, s.depth))) << what;
      EXPECT_TRUE(same_bits(one, three)) << what;
    }
  }
}

// The time each thread of the process has run (ns), by its id; empty
// where the kernel keeps no such counters.
std::map<int, int64_t> run_time_of_threads() {
  std::map<int, int64_t> times;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    int64_t run = 0;
    if (in >> run) times[std::stoi(task.path().filename().string())] = run;
  }
  return times;
}

// The threads that ran at least `least_ns` between the two readings.
int threads_that_worked(const std::map<int, int64_t>& before, const std::map<int, int64_t>& after,
                        int64_t least_ns) {
  int worked = 0;
  for (const auto& [tid, run] : after) {
    const auto then = before.find(tid);
    if (run - (then == before.end() ? 0 : then->second) >= least_ns) ++worked;
  }
  return worked;
}

// On the cores the process may use (up to four; two already tell), products
// on the BLAS are worked by a team, not by the calling thread alone: a product of side 1024 (eight
// tiles of some 15 ms) and a matrix-vector product of 4096 rows (eight
// pieces of some 3 ms), six calls each, where a thread of the team that
// takes its share runs for tens of milliseconds and one that only waits at
// the regions' ends spins for well under one. The load watch is off: on a
// busy machine it would trim the teams to the free cores.
TEST(TeamProduct, ProductsOnSeveralCoresAreWorkedByTheTeam) {
  if (!Utils::lapack::blas_products()) GTEST_SKIP() << "no BLAS";
  const int usable = parallel::usable_cores();
  const int allowed = std::min({4, usable, parallel::cpu_quota_cores().value_or(usable)});
  if (allowed < 2) GTEST_SKIP() << "one core";
  if (run_time_of_threads().empty()) GTEST_SKIP() << "no per-thread run times here";
  const TeamRulesSaved saved;
  parallel::set_team_rules({true, false});
  const Eigen::MatrixXcd a = seeded(1024, 1024, 21), b = seeded(1024, 1024, 22), m = seeded(4096, 2048, 23);
  const Eigen::VectorXcd x = seeded(2048, 1, 24);
  const Utils::lapack::Factor f{m.data(), 4096, 2048, 4096, 'N'};
  Eigen::MatrixXcd c(1024, 1024);
  Eigen::VectorXcd y(4096);
  const std::pair<std::string, std::function<void()>> products[] = {
      {"product", [&] { parallel::team_product(c, a, b); }},
      {"matrix-vector product", [&] { Utils::lapack::blas_matrix_vector(y.data(), f, x.data()); }}};
  ThreadCount team(allowed);
  for (const auto& [what, product] : products) {
    product();  // the team's threads started
    const std::map<int, int64_t> before = run_time_of_threads();
    for (int k = 0; k < 6; ++k) product();
    const int worked = threads_that_worked(before, run_time_of_threads(), 5'000'000);
    EXPECT_GE(worked, 2) << what << ": " << worked << " thread(s) worked";
  }
}

// A coarse product split dynamically takes every usable core within the
// quota, whatever other work takes there; split evenly, no more than those,
// and all of them with the load watch off. Finer products and
// decompositions take machine_team's team either way.
TEST(TeamProduct, DynamicSplitTakesEveryAllowedCore) {
  const TeamRulesSaved saved;
  const int usable = parallel::usable_cores();
  const std::optional<int> quota = parallel::cpu_quota_cores();
  const int allowed = std::min(usable, quota.value_or(usable));
  const parallel::DenseWork coarse = parallel::DenseWork::product(512, 512, 512);
  const parallel::DenseWork fine = parallel::DenseWork::product(256, 256, 256);
  for (const bool watch : {true, false}) {
    parallel::set_team_rules({true, watch});
    for (const int asked : {1, 2, usable + 1}) {
      const std::string what = "asked " + std::to_string(asked) + (watch ? ", load watched" : "");
      const int limit = watch ? std::min(asked, allowed) : asked;
      EXPECT_EQ(parallel::product_team(asked, coarse, parallel::ProductSplit::dynamic), limit) << what;
      const int even = parallel::product_team(asked, coarse, parallel::ProductSplit::even);
      EXPECT_GE(even, 1) << what;
      EXPECT_LE(even, limit) << what;
      if (!watch) {
        EXPECT_EQ(even, asked) << what;
      }
      for (const auto split : {parallel::ProductSplit::even, parallel::ProductSplit::dynamic}) {
        EXPECT_LE(parallel::product_team(asked, fine, split), limit) << what;
        EXPECT_LE(parallel::product_team(asked, parallel::DenseWork::decomposition(4096, 4096), split), limit)
            << what;
      }
    }
  }
}

// Blocks start where Eigen's column steps do, are wide enough to pay for
// packing the left factor again, and a coarse product has at least two.
TEST(TeamProduct, BlocksAreWholeStepsOfEigensKernels) {
  for (const Eigen::Index cols : {64, 65, 512, 1000, 1024, 4096, 100000})
    for (const int team : {1, 2, 3, 4, 8}) {
      const Eigen::Index width = parallel::block_columns(cols, team);
      EXPECT_GE(width, parallel::kLeastBlockColumns);
      EXPECT_EQ(width % 8, 0);
      EXPECT_GE(cols / width, 2);
      EXPECT_LE(cols / width, 2 * team * parallel::kBlocksPerThread);
    }
}

// The pieces of a cut product cover every entry once: whole blocks first,
// then the last blocks (about two per thread) in pieces of rows that start
// on Eigen's row steps.
TEST(TeamProduct, PiecesTileTheProduct) {
  for (const Eigen::Index rows : {1, 63, 130, 301, 512, 2100})
    for (const Eigen::Index cols : {64, 65, 515, 1024, 4096})
      for (const int team : {2, 3, 4, 8, 16}) {
        const parallel::ProductCut cut(rows, cols, team);
        const std::string what =
            std::to_string(rows) + " x " + std::to_string(cols) + ", " + std::to_string(team) + " threads";
        Eigen::MatrixXi covered = Eigen::MatrixXi::Zero(rows, cols);
        Eigen::Index cut_pieces = 0;
        for (uint64_t k = 0; k < cut.items(); ++k) {
          const auto at = cut.item(k);
          ASSERT_GT(at.height, 0) << what;
          ASSERT_LE(at.row + at.height, rows) << what;
          ASSERT_LE(at.col + at.width, cols) << what;
          EXPECT_EQ(at.row % 8, 0) << what;
          if (at.height < rows) {
            ++cut_pieces;
            EXPECT_GE(at.height, std::min<Eigen::Index>(rows, parallel::kLeastPieceRows - 8)) << what;
          }
          covered.block(at.row, at.col, at.height, at.width).array() += 1;
        }
        EXPECT_TRUE((covered.array() == 1).all()) << what;
        EXPECT_EQ(cut.cut, std::min<Eigen::Index>(cols / cut.width, 2 * team)) << what;
        if (rows >= 2 * parallel::kLeastPieceRows) {
          EXPECT_EQ(cut_pieces, cut.cut * cut.pieces) << what;
        }
      }
}

}  // namespace
}  // namespace engine_test
