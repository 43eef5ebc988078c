/*
 * Checks the dense complex matrix type: how it classifies itself, reads and writes elements,
 * multiplies, transposes, takes norms, prints, spreads over a qubit list and copies. A matrix
 * carries a kind beside its elements, set by the constructor or left unclassified by an operation,
 * and several members act on that kind, so many checks look at both. Expected values come from
 * Eigen, from the reference helpers or from numbers worked by hand. Equality is exact where
 * elements only move or change sign, and a tolerance is used where arithmetic rounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "core/engine/EngineTestSupport.h"
#include "reference/DenseReference.h"
#include "reference/ErrorAssertions.h"

using namespace Korvo3::RozudavInformation;
using reference::cd;
using CMatrix = Matrix<cd>;
using Dense = Eigen::MatrixXcd;

namespace {

// Takes the values row by row, although Eigen stores columns: {1, 2, 3, 4} as 2 x 2 puts 2 at (0,
// 1). The list must hold at least rows * cols values, since the iterator is not checked against
// its end.
Dense dense(Eigen::Index rows, Eigen::Index cols, std::initializer_list<cd> values) {
  Dense m(rows, cols);
  auto it = values.begin();
  for (Eigen::Index i = 0; i < rows; ++i)
    for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = *it++;
  return m;
}

Dense identity_times(Eigen::Index n, double diagonal) { return Dense::Identity(n, n) * diagonal; }

}  // namespace

// Ones on the diagonal and zeros elsewhere win over shape: a 2 x 3 matrix and the column [1, 0, 0]
// are both IDENTITY, and so is 0 x 0, which has no element to disagree. The tolerance lies between
// 1e-13 and 1e-11.
TEST(QIMatrix, KindOfDenseConstruction) {
  struct Case {
    const char* name;
    Dense m;
    MatrixKind kind;
  };
  Dense rectangular_identity = Dense::Zero(2, 3);
  rectangular_identity(0, 0) = rectangular_identity(1, 1) = 1;
  const std::vector<Case> cases = {
      {"2x3 ones on the diagonal", rectangular_identity, IDENTITY},
      {"1+1e-13 diagonal", identity_times(3, 1 + 1e-13), IDENTITY},
      {"1+1e-11 diagonal", identity_times(3, 1 + 1e-11), SQUARE},
      {"0x0", Dense(0, 0), IDENTITY},
      {"3x1 [1,0,0]", dense(3, 1, {1, 0, 0}), IDENTITY},
      {"square", dense(2, 2, {1, 2, 3, 4}), SQUARE},
      {"not square", dense(2, 3, {1, 2, 3, 4, 5, 6}), NOT_SQUARE},
  };
  for (const auto& c : cases) EXPECT_EQ(CMatrix(c.m).kind(), c.kind) << c.name;
  // A default matrix has no rows either, but it stays unclassified, unlike one built from a 0 x 0
  // dense matrix.
  EXPECT_EQ(CMatrix().kind(), UNCLASSIFIED);
  EXPECT_EQ(CMatrix().dim(), 0u);
  // A lone size_t is the side of an identity matrix, not a count of zero elements.
  const CMatrix identity(size_t(3));
  EXPECT_EQ(identity.kind(), IDENTITY);
  EXPECT_EQ(identity.dense(), Dense::Identity(3, 3));
  EXPECT_EQ(CMatrix(size_t(0)).row_total(), 0u);
}

TEST(QIMatrix, ElementAccess) {
  CMatrix column(Dense::Zero(4, 1), COLUMN_VECTOR);
  EXPECT_EQ(column.dim(), 4u);
  // One index runs along the vector whichever way it lies: 2 in the column is (2, 0), and 3 in the
  // row below is (0, 3).
  column.set(2, cd(1, 2));
  EXPECT_EQ(column.at(2, 0), cd(1, 2));
  EXPECT_EQ(column.at(9, 9), cd(0));  // outside the counts reads 0
  CMatrix row(Dense::Zero(1, 4), ROW_VECTOR);
  EXPECT_EQ(row.dim(), 4u);
  row.set(3, 5.0);
  EXPECT_EQ(row.at(0, 3), cd(5));
  // Positions outside the counts cannot be written.
  EXPECT_THROW(column.set(5, 1.0), std::out_of_range);
  // Row 0 exists but column 1 does not. Reading such a place gives 0, while writing throws, so a
  // value cannot vanish unnoticed.
  EXPECT_THROW(column.set(0, 1, 1.0), std::out_of_range);
  CMatrix square(dense(2, 2, {1, 2, 3, 4}));
  // Writing with one index needs a vector kind. On a 2 x 2 matrix even index 0 is refused, with
  // invalid_argument because the fault is the shape and not the position.
  EXPECT_THROW(square.set(0, 1.0), std::invalid_argument);
}

TEST(QIMatrix, OneIndexReaderReadsTheFirstColumn) {
  CMatrix column(dense(3, 1, {1, cd(0, 2), 3}));
  // The size_t cast selects the reader with one index. In the 2 x 2 matrix the first column is 1,
  // 3, so index 1 gives 3; a reader running along the rows would give 2.
  EXPECT_EQ(column.at(size_t(1)), cd(0, 2));
  EXPECT_EQ(CMatrix(dense(2, 2, {1, 2, 3, 4})).at(size_t(1)), cd(3));
  // Past the last row, or without any column, there is nothing to read.
  reference::expect_error<std::out_of_range>([&] { column.at(size_t(3)); }, "map::at");
  // Two rows but no column: the row index is in range and there is still no element. Unlike the
  // reader with two indices, this one throws instead of returning 0.
  EXPECT_THROW(CMatrix(Dense(2, 0)).at(size_t(0)), std::out_of_range);
  EXPECT_THROW(CMatrix().at(size_t(0)), std::out_of_range);
}

TEST(QIMatrix, OperationsAgainstEigen) {
  const Dense a = reference::random_unitary(4, 1) * cd(0.5, 0.25);
  const Dense b = reference::random_unitary(4, 2);
  const Dense c = reference::random_unitary(2, 3);
  const CMatrix ma(a), mb(b), mc(c);
  // The object called upon is the left factor and the argument the right one: this is a * b, and
  // the tensor product below is a with c on its low index. Swapping the operands would fail both
  // checks.
  EXPECT_TRUE(ma.matrix_multply_on_left(mb).dense().isApprox(a * b, 1e-12));
  EXPECT_EQ(ma.matrix_multply_on_left(mb).kind(), UNCLASSIFIED);
  EXPECT_TRUE(ma.tensor_product_on_left(mc).dense().isApprox(reference::kron(a, c), 1e-12));
  // Conjugating and moving elements rounds nothing, so these results are compared with == where
  // the products need isApprox.
  EXPECT_EQ(ma.adjoint().dense(), Dense(a.adjoint()));
  EXPECT_EQ(ma.hermitian_conjugate().dense(), Dense(a.adjoint()));
  EXPECT_EQ(ma.transpose().dense(), Dense(a.transpose()));
  EXPECT_EQ(ma.T().kind(), UNCLASSIFIED);
  CMatrix scaled = ma;
  // The update changes the object in place and returns a reference to it, so calls can be chained.
  // It also keeps the kind SQUARE, where products and transposes come back unclassified.
  EXPECT_EQ(&scaled.update_by_scalar_multply(cd(0, 2)), &scaled);
  EXPECT_TRUE(scaled.dense().isApprox(a * cd(0, 2), 1e-14));
  EXPECT_EQ(scaled.kind(), SQUARE);

  // Kronecker product of A with I2 puts A(0, 1) at (0, 2) and (1, 3).
  const CMatrix with_identity = mc.tensor_product_on_left(CMatrix(size_t(2)));
  // Row 0 is 0 * 2 + 0 and column 2 is 1 * 2 + 0, so the element is c(0, 1) * 1. Multiplying by
  // one is exact, hence the plain equality.
  EXPECT_EQ(with_identity.at(0, 2), c(0, 1));
  EXPECT_EQ(with_identity.at(1, 3), c(0, 1));

  // 2x3 times 3x1 gives a 2x1 of kind 5; 2x3 times 2x2 is refused.
  const CMatrix two_by_three(dense(2, 3, {1, 0, 0, 0, 0, 0}));
  const CMatrix product = two_by_three.matrix_multply_on_left(CMatrix(dense(3, 1, {0, 1, 0})));
  EXPECT_EQ(product.row_total(), 2u);
  EXPECT_EQ(product.col_total(), 1u);
  EXPECT_EQ(product.kind(), UNCLASSIFIED);
  reference::expect_error<std::runtime_error>(
      [&] { two_by_three.matrix_multply_on_left(mc); },
      "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
      "\n\t<Problem>Here,col_total() != other.row_total()\n");

  // Conjugate transpose swaps the vector kinds and twice restores them.
  const CMatrix column(dense(3, 1, {cd(1, 1), 2, cd(0, -3)}), COLUMN_VECTOR);
  EXPECT_EQ(column.adjoint().kind(), ROW_VECTOR);
  EXPECT_EQ(column.adjoint().adjoint().kind(), COLUMN_VECTOR);
  EXPECT_EQ(column.adjoint().adjoint().dense(), column.dense());
}

TEST(QIMatrix, EigenSolverAndNorms) {
  const Dense u = reference::random_unitary(4, 7);
  Eigen::VectorXcd values(4);
  values << 0.1, cd(0.2, 0.3), -1.5, 2.0;
  // U D U^dagger is a normal matrix whose eigenvalues are the chosen ones, so the answer is known
  // beforehand.
  CMatrix m(Dense(u * values.asDiagonal() * u.adjoint()));
  const auto solver = m.get_eigen_solver();
  std::vector<double> found, expected;
  for (int k = 0; k < 4; ++k) {
    // The solver promises no order, so magnitudes are sorted on both sides: 0.1, 0.3606, 1.5, 2.0.
    // Only magnitudes are compared; phases are not tested here.
    found.push_back(std::abs(solver.eigenvalues()(k)));
    expected.push_back(std::abs(values(k)));
  }
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(found[k], expected[k], 1e-10);

  EXPECT_NEAR(m.L2().real(), 2.0, 1e-10);  // spectral norm of a normal matrix
  EXPECT_EQ(m.L2().imag(), 0.0);
  const CMatrix column(dense(2, 1, {3, cd(0, 4)}), COLUMN_VECTOR);
  // sqrt(9 + 16) = 5. A vector kind has the Euclidean norm, the same for the column and for its
  // conjugate row.
  EXPECT_DOUBLE_EQ(column.L2().real(), 5.0);
  EXPECT_DOUBLE_EQ(column.adjoint().L2().real(), 5.0);
  EXPECT_THROW(CMatrix().L2(), std::invalid_argument);
}

// Summing squares directly fails at these sizes: 1e300 squared overflows to infinity and 1e-170
// squared underflows to 0, although both norms are ordinary doubles.
TEST(QIMatrix, NormsOfHugeAndTinyElements) {
  // The smallest double is 2^-1074, so this is 16 of those units, and the norm expected from 3t
  // and 4t is 80 units, also exact.
  const double tiny = std::ldexp(1.0, -1070);  // subnormal, so 3 and 4 times it are exact
  struct Case {
    const char* name;
    CMatrix m;
    double expected;
  };
  // Infinity is right only when the norm itself is too large. Two parts of 1.5e308 give about
  // 2.12e308, above the largest double of about 1.80e308; two parts of 1e308 give about 1.41e308,
  // which fits and must come back finite.
  const std::vector<Case> cases = {
      {"column 1e300, 1e300i", CMatrix(dense(2, 1, {1e300, cd(0, 1e300)}), COLUMN_VECTOR), M_SQRT2 * 1e300},
      {"row 1e-170, 1e-170", CMatrix(dense(1, 2, {1e-170, 1e-170}), ROW_VECTOR), M_SQRT2 * 1e-170},
      {"column of subnormals 3t, 4t", CMatrix(dense(2, 1, {3 * tiny, 4 * tiny}), COLUMN_VECTOR), 5 * tiny},
      {"column 1.5e308, -1.5e308i", CMatrix(dense(2, 1, {1.5e308, cd(0, -1.5e308)}), COLUMN_VECTOR),
       std::numeric_limits<double>::infinity()},
      {"1x1 of magnitude past the largest part", CMatrix(dense(1, 1, {cd(1e308, 1e308)})), std::hypot(1e308, 1e308)},
      {"diag 1e300, -2e300", CMatrix(dense(2, 2, {1e300, 0, 0, -2e300})), 2e300},
      {"diag 1e-170, 3e-170", CMatrix(dense(2, 2, {1e-170, 0, 0, cd(0, 3e-170)})), 3e-170},
  };
  for (const auto& c : cases) {
    const cd norm = c.m.L2();
    EXPECT_EQ(norm.imag(), 0.0) << c.name;
    // Infinity divided by infinity is NaN, so that case needs equality. The others are compared as
    // a ratio, because a fixed distance means nothing across values from 1e-322 to 1e300.
    if (std::isinf(c.expected))
      EXPECT_EQ(norm.real(), c.expected) << c.name;
    else
      EXPECT_NEAR(norm.real() / c.expected, 1.0, 1e-14) << c.name;
  }
}

TEST(QIMatrix, NormsOfOrdinaryElementsKeepEveryBit) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const Eigen::VectorXcd v = reference::random_state(3, seed) * double(seed * seed);
    double sum = 0;
    for (Eigen::Index k = 0; k < v.size(); ++k) sum += std::norm(v(k));
    // Holds the norm to the bits of the plain sum of squares taken in storage order. Any scaling
    // used for extreme elements must therefore leave ordinary ones with the same rounding.
    EXPECT_EQ(CMatrix(Dense(v), COLUMN_VECTOR).L2().real(), std::sqrt(sum)) << seed;
    // A unitary times c, whose norm is |c|: scaled by any power of two that
    // keeps its elements normal, the norm is scaled by it exactly.
    const cd c(0.3, double(seed));
    const Dense m = reference::random_unitary(4, seed) * c;
    const double norm = CMatrix(m).L2().real();
    EXPECT_NEAR(norm / std::abs(c), 1.0, 1e-15) << seed;
    const Eigen::JacobiSVD<Dense, Eigen::ColPivHouseholderQRPreconditioner> svd(
        m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    EXPECT_NEAR(norm / svd.singularValues()(0), 1.0, 1e-15) << seed;
    // Multiplying by a power of two changes only exponents, so nothing rounds. At 2^900 the
    // elements are finite but their squares, near 2^1800, are not, so the norm has to be rescaled
    // inside by a power of two to match exactly.
    for (int exponent : {-900, -1, 1, 900})
      EXPECT_EQ(CMatrix(Dense(m * std::ldexp(1.0, exponent))).L2().real(), std::ldexp(norm, exponent))
          << seed << ", 2^" << exponent;
  }
}

// Large enough for the Gram matrix to be cut into pieces for the team:
// every team, tall and wide, gives the largest singular value.
TEST(QIMatrix, SpectralNormOfLargeMatricesOnEveryTeam) {
  for (const auto& [rows, cols] : {std::pair<Eigen::Index, Eigen::Index>{600, 600}, {1030, 521}, {521, 1030}}) {
    // The tall and the wide shape both seed with 1551, so they are filled from the same sequence
    // of random numbers, laid out differently.
    std::srand(unsigned(rows + cols));
    const Dense m = Dense::Random(rows, cols);
    // Computed once per shape and shared by all thread counts. Eigen sorts singular values in
    // decreasing order, so index 0 is the spectral norm.
    const Eigen::BDCSVD<Dense> svd(m);
    for (const int threads : {1, 2, 3, 4, 16}) {
      engine_test::ThreadCount count(threads);
      EXPECT_NEAR(CMatrix(m).L2().real() / svd.singularValues()(0), 1.0, 1e-13)
          << rows << " x " << cols << ", " << threads << " threads";
    }
  }
}

// An infinite result from finite elements is a valid norm, as the huge column above shows. An
// element that is itself NaN or infinite is refused, wherever it sits: on or off the diagonal, in
// the imaginary part, or alone in a 1 x 1 matrix.
TEST(QIMatrix, SpectralNormRefusesNonFiniteElements) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::vector<Dense> matrices = {dense(2, 2, {1, nan, 0, 1}), dense(2, 2, {inf, 0, 0, 1}),
                                       dense(2, 3, {1, 2, 3, 4, cd(0, -inf), 6}), dense(1, 1, {cd(nan, 0)})};
  for (const Dense& m : matrices)
    reference::expect_error<std::runtime_error>(
        [&] { CMatrix(m).L2(); }, "Matrix::L2: the singular value decomposition failed: an element is NaN or infinite");
}

TEST(QIMatrix, Hermiticity) {
  struct Case {
    Dense m;
    bool hermitian;
  };
  // The first two differ in one sign: i against -i is a conjugate pair, i against i is only
  // symmetric. The next two bracket the tolerance, with mismatches of 5e-5 and 2e-4. The last has
  // no square shape.
  const std::vector<Case> cases = {
      {dense(2, 2, {1, cd(0, 1), cd(0, -1), 2}), true},
      {dense(2, 2, {1, cd(0, 1), cd(0, 1), 2}), false},
      {dense(2, 2, {1, 1 + 5e-5, 1, 0}), true},
      {dense(2, 2, {1, 1 + 2e-4, 1, 0}), false},
      {dense(2, 3, {1, 0, 0, 0, 1, 0}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CMatrix(c.m).is_hermitian(), c.hermitian) << c.m;
  // The element alone would pass, since [1] is Hermitian. The kind decides: a matrix marked as a
  // column vector is not Hermitian even at 1 x 1.
  EXPECT_FALSE(CMatrix(dense(1, 1, {1}), COLUMN_VECTOR).is_hermitian());
}

TEST(QIMatrix, TextForm) {
  struct Case {
    CMatrix m;
    bool lines;
    std::string text;
  };
  // Numbers have 15 significant digits, so sqrt(1/2) ends in ...548. The plus sign stays before a
  // negative imaginary part, giving 0.5+-0.5j. With lines set, a newline replaces the space after
  // each row, and the closing bracket is followed by a space in both forms.
  const std::vector<Case> cases = {
      {CMatrix(Dense::Identity(2, 2)), false, "[ [1+0j 0+0j] [0+0j 1+0j] ] "},
      {CMatrix(Dense::Identity(2, 2)), true, "[ [1+0j 0+0j]\n[0+0j 1+0j]\n] "},
      {CMatrix(dense(1, 3, {cd(0.5, -0.5), M_SQRT1_2, cd(0, 1e-5)}), ROW_VECTOR), false,
       "[ [0.5+-0.5j 0.707106781186548+0j 0+1e-05j] ] "},
      {CMatrix(), false, "[ ] "},
      {CMatrix(dense(1, 1, {1}), COLUMN_VECTOR).adjoint(), false, "[ [1+0j] ] "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.to_string(c.lines), c.text);
}

TEST(QIMatrix, ConvertPlacesTheMatrixOnTheTargetList) {
  const Dense m2 = reference::random_unitary(2, 11);
  const Dense m4 = reference::random_unitary(4, 12);
  const Dense i2 = Dense::Identity(2, 2);
  CMatrix a(m2), b(m4);
  // The first qubit of the target list owns the high index bit, so a matrix on qubit 0 of [0, 1]
  // is the left Kronecker factor and one on qubit 1 the right.
  EXPECT_TRUE(a.convert({0}, {0, 1}).dense().isApprox(reference::kron(m2, i2)));
  EXPECT_TRUE(a.convert({1}, {0, 1}).dense().isApprox(reference::kron(i2, m2)));
  EXPECT_EQ(b.convert({0, 1}, {0, 1}).dense(), m4);
  EXPECT_EQ(b.convert({0, 1}, {0, 1}).kind(), UNCLASSIFIED);
  // [1, 0] onto [0, 1] exchanges the two index bits.
  const int swap[] = {0, 2, 1, 3};
  // Indices 01 and 10 trade places while 00 and 11 stay, so element (1, 3) of the result is
  // element (2, 3) of the original. Elements only move, which allows exact equality.
  const Dense swapped = b.convert({1, 0}, {0, 1}).dense();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(swapped(i, j), m4(swap[i], swap[j]));
  // Against the independent embedding: target [2, 0, 1] has qubit 2 on the
  // high bit, then 0, then 1; the embedding helper counts bits from the low end.
  const Dense converted = b.convert({1, 2}, {2, 0, 1}).dense();
  // self [1, 2]: qubit 1 is the high bit of M. Positions in target: 1 -> bit 0, 2 -> bit 2.
  EXPECT_TRUE(converted.isApprox(reference::embed(m4, {2, 0}, 3)));
}

TEST(QIMatrix, ConvertRefusesArgumentsOutsideItsContract) {
  CMatrix m(reference::random_unitary(2, 13));
  // An empty list on either side has its own runtime_error text; the other refusals in this test
  // are invalid_argument.
  reference::expect_error<std::runtime_error>(
      [&] { m.convert({}, {0}); },
      "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param self shouldn't be "
      "0.\n\t<Problem>: Here, it's 0.\n");
  reference::expect_error<std::runtime_error>(
      [&] { m.convert({0}, {}); },
      "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param target shouldn't be "
      "0.\n\t<Problem>: Here, it's 0.\n");
  CMatrix m4(reference::random_unitary(4, 14));
  // The target must be an arrangement of 0..n-1, and self must name qubits found in it, each once.
  // A matrix on k qubits must also have side 2^k, which the 4 x 4 cases below test.
  const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> refused = {
      {{0}, {0, 2}},     // target is not 0..n-1
      {{0}, {1, 1}},     // target repeats a qubit
      {{2}, {0, 1}},     // self qubit missing from target
      {{0, 1, 2}, {0, 1}},
  };
  for (const auto& [self, target] : refused) EXPECT_THROW(m.convert(self, target), std::invalid_argument);
  EXPECT_THROW(m4.convert({1, 1}, {0, 1}), std::invalid_argument);  // repeated self qubit
  EXPECT_THROW(m4.convert({0}, {0, 1}), std::invalid_argument);     // 4x4 is not a one-qubit matrix
}

// Every road a copy takes, below the measured size and past it, keeps each
// element's bits: signed zeros, NaN payloads, subnormals and infinities.
TEST(QIMatrix, CopiesKeepEveryBit) {
  struct Road {
    const char* name;
    std::function<Dense(const Dense&)> copy;
  };
  // Assignment appears twice because a target of another size must get new storage, while one of
  // the same size can be written over in place.
  const std::vector<Road> roads = {
      {"Matrix(const Dense&)", [](const Dense& d) { return CMatrix(d).dense(); }},
      {"Matrix(const Matrix&)", [](const Dense& d) { const CMatrix m(d); return CMatrix(m).dense(); }},
      {"operator= onto another size",
       [](const Dense& d) { const CMatrix m(d); CMatrix target(Dense::Zero(3, 1)); target = m; return target.dense(); }},
      {"operator= onto the same size",
       [](const Dense& d) { const CMatrix m(d); CMatrix target(Dense::Zero(d.rows(), d.cols())); target = m; return target.dense(); }},
      {"measured_copy", [](const Dense& d) { return Korvo3::measured_copy(d, [] { return std::string("a test copy"); }); }},
  };
  std::mt19937_64 engine(41);
  std::normal_distribution<double> normal;
  uint64_t payload = 0x7ff8'0000'0000'1234;
  double nan_with_payload;
  // Copies the bit pattern without converting the integer to a number, which would lose the NaN.
  std::memcpy(&nan_with_payload, &payload, sizeof payload);
  const double odd[] = {-0.0, nan_with_payload, std::numeric_limits<double>::denorm_min(),
                        -std::numeric_limits<double>::infinity()};
  // 512 x 512 is 4 MiB, the smallest size the memory account measures.
  for (const auto& [rows, cols] : std::vector<std::pair<Eigen::Index, Eigen::Index>>{{0, 0}, {2, 3}, {512, 512}, {513, 512}}) {
    Dense source(rows, cols);
    for (Eigen::Index k = 0; k < source.size(); ++k) source.data()[k] = cd(normal(engine), normal(engine));
    // Pairing odd[k] with odd[3 - k] puts each special value once in a real part and once in an
    // imaginary part. The bound of the smaller of size and 4 leaves the 0 x 0 matrix untouched.
    for (Eigen::Index k = 0; k < std::min<Eigen::Index>(source.size(), 4); ++k) source.data()[k] = cd(odd[k], odd[3 - k]);
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + ", " + std::to_string(rows) + " x " + std::to_string(cols));
      const Dense copy = road.copy(source);
      // The shape is asserted first, so the byte comparison does not run past a copy of the wrong
      // size. Bytes are needed because a NaN never equals itself and -0.0 equals 0.0.
      ASSERT_EQ(copy.rows(), rows);
      ASSERT_EQ(copy.cols(), cols);
      EXPECT_EQ(std::memcmp(copy.data(), source.data(), size_t(source.size()) * sizeof(cd)), 0);
    }
  }
}
