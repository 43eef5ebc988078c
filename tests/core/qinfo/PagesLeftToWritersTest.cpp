// Buffers that a product or a copy writes whole leave their pages to that
// writer where they may (pages_left_to_writer), the grant held until it is
// done: each call returns, bit for bit, what it returns with every buffer
// written in checked stretches first, and lets every grant go.

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/Threads/internal/MemoryLeft.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/StateVector.h"
#include "Utils/internal/PagesLeftToWriters.h"
#include "Utils/internal/WritersTurn.h"
#include "Utils/internal/WrittenInStretches.h"

namespace {

using namespace Korvo3::RozudavInformation;
using Dense = Eigen::MatrixXcd;
using Complex = std::complex<double>;

// Entries are drawn in a fixed order from an engine seeded by the argument, so one seed gives the
// same matrix on every call. The bit for bit comparison rests on this: a case builds its inputs
// anew for each of its two runs.
Dense random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Dense m(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j)
    for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = Complex(normal(engine), normal(engine));
  return m;
}

// Operator k takes the seed `seed + k`, so the operators differ from each other. Nothing makes the
// set trace preserving, and the comparison of two runs doesn't need it.
std::vector<Dense> random_operators(int count, Eigen::Index side, unsigned seed) {
  std::vector<Dense> ops;
  for (int k = 0; k < count; ++k) ops.push_back(random_matrix(side, side, seed + unsigned(k)) / double(side));
  return ops;
}

// g times its adjoint is Hermitian with no negative eigenvalue, and the division by the trace
// makes the trace 1, which is what a density matrix needs.
Dense density_of(Eigen::Index side, unsigned seed) {
  const Dense g = random_matrix(side, side, seed);
  Dense rho = g * g.adjoint();
  return rho / rho.trace();
}

// `call` builds its inputs from fixed seeds and keeps nothing between runs, so it can be run once
// under each setting.
struct Case {
  std::string name;
  std::function<Dense()> call;
};

// Each result takes a buffer of 4 MiB or more, the smallest the memory
// account measures, and of one stretch.
std::vector<Case> cases() {
  // Sizes follow from 16 bytes an element: the Choi matrix of 5 qubits has side 32 * 32 = 1024,
  // hence 1024 * 1024 * 16 bytes = 16 MiB, and a side of 512 gives 4 MiB.
  return {
      {"Choi(Kraus), 5 qubits, 16 MiB", [] { return Choi(Kraus(random_operators(4, 32, 1))).dense(); }},
      {"Kraus::evolve, 9 qubits, two buffers of 4 MiB",
       [] { return Kraus(random_operators(2, 512, 5)).evolve(DensityMatrix(density_of(512, 9))).dense(); }},
      {"DensityMatrix(StateVector), 10 qubits, 16 MiB",
       [] {
         const Dense column = random_matrix(1024, 1, 11);
         return DensityMatrix(StateVector(Eigen::VectorXcd(column / column.norm()))).dense();
       }},
      {"Matrix copy, 512 x 512, 4 MiB",
       [] {
         // The source is a named object, so the next line copies it instead of taking over a
         // temporary's buffer.
         const Matrix<Complex> source(random_matrix(512, 512, 13));
         return Matrix<Complex>(source).dense();
       }},
      {"Matrix product, 512 x 512, 4 MiB",
       [] {
         const Matrix<Complex> a(random_matrix(512, 512, 17)), b(random_matrix(512, 512, 19));
         return a.matrix_multply_on_left(b).dense();
       }},
  };
}

// Turns the setting back on in its destructor, so a test that an ASSERT ends early doesn't leave
// it off for the tests after it.
struct WritersLeftOn {
  ~WritersLeftOn() { Korvo3::leave_pages_to_writers_for_tests(true); }
};

}  // namespace

TEST(PagesLeftToWriters, EveryCallMatchesTheBuffersWrittenFirstBitForBit) {
  const WritersLeftOn restore;
  auto& account = Korvo3::parallel::process_memory_account();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Read before either run, so the later comparison covers the grants of both settings.
    const size_t before = account.outstanding();
    Korvo3::leave_pages_to_writers_for_tests(false);
    const Dense written_first = c.call();
    Korvo3::leave_pages_to_writers_for_tests(true);
    const Dense left_to_writer = c.call();
    EXPECT_EQ(account.outstanding(), before);
    // Both shapes must agree before memcmp, which reads as many bytes from the second result as
    // the first one holds.
    ASSERT_EQ(written_first.rows(), left_to_writer.rows());
    ASSERT_EQ(written_first.cols(), left_to_writer.cols());
    EXPECT_EQ(std::memcmp(written_first.data(), left_to_writer.data(), size_t(written_first.size()) * sizeof(Complex)),
              0);
  }
}

TEST(PagesLeftToWriters, OnlyBuffersOfOneStretch) {
  // Stands before the skip because a buffer one byte over a stretch is refused whatever the memory
  // limit.
  EXPECT_FALSE(Korvo3::pages_left_to_writer(Korvo3::kConfirmedStretch + 1));
  if (Korvo3::WritersTurn::limited())
    GTEST_SKIP() << "a memory cgroup sets a limit here: whether a stretch needs a turn follows its room";
  EXPECT_TRUE(Korvo3::pages_left_to_writer(Korvo3::kConfirmedStretch));
  // With the setting off, even a buffer that fits in one stretch is refused. The skip above
  // returns before this change, and a failed EXPECT doesn't return, so the last line always turns
  // it on again.
  Korvo3::leave_pages_to_writers_for_tests(false);
  EXPECT_FALSE(Korvo3::pages_left_to_writer(size_t{16} << 20));
  Korvo3::leave_pages_to_writers_for_tests(true);
}
