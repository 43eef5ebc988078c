/*
 * Checks the conversion of Pauli operators to dense matrices, the expansion of matrices back into
 * Pauli strings, and the reversal of qubit order in a matrix. Expected values are either small
 * matrices written out by hand or Kronecker products built from letters by the test support code.
 * Cases whose arithmetic is exact are compared with ==, random ones by the norm of the difference.
 * Inputs of unsuitable shape or size must be refused with the stated exception type, and in
 * several cases with the exact message.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "OperatorTestSupport.h"
#include "Operators/MatrixToPauli.h"
#include "Operators/OperatorMatrix.h"
#include "reference/ErrorAssertions.h"

using Korvo3::PauliOperator;
using Korvo3::reverse_qbit_order;
using Korvo3::transPauliOperatorToMatrix;
using Korvo3::HamiltonianPauli::MatrixToPauli;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

const std::string bad_shape = "The input matrix is not a 2^n-dimensional square matrix!";

PauliOperator texts(std::vector<std::string> t, std::vector<cd> c) { return PauliOperator(t, c); }

Matrix random_complex(Eigen::Index dim, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix m(dim, dim);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = cd(normal(engine), normal(engine));
  return m;
}

Eigen::MatrixXd random_real(Eigen::Index dim, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(dim, dim);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = normal(engine);
  return m;
}

// All 4^n letter strings over n qubits.
std::vector<std::string> all_strings(size_t n) {
  // Starting from one empty string, each pass appends the four letters to what is there: 1, 4, 16
  // and so on. Position p of a string belongs to qubit p.
  std::vector<std::string> out{""};
  for (size_t q = 0; q < n; ++q) {
    std::vector<std::string> next;
    for (const auto& s : out)
      for (char c : std::string("IXYZ")) next.push_back(s + c);
    out = next;
  }
  return out;
}

}  // namespace

TEST(OperatorMatrix, SingleLettersGiveTheirActionMatrices) {
  Matrix y(2, 2), x(2, 2);
  y << 0, cd(0, -1), cd(0, 1), 0;
  x << 0, 1, 1, 0;
  EXPECT_EQ(transPauliOperatorToMatrix(texts({"Y0"}, {1})), y);
  EXPECT_EQ(transPauliOperatorToMatrix(texts({"X0"}, {1})), x);
  Matrix z1 = Matrix::Zero(4, 4);
  // Qubit 1 is the higher bit of the index, so indices 2 and 3, where it is set, get -1.
  z1.diagonal() << 1, 1, -1, -1;
  EXPECT_EQ(transPauliOperatorToMatrix(texts({"Z1"}, {1})), z1);
  // The empty text is the identity term. With a maximum index of 0 the matrix still covers one
  // qubit, as it does for an operator without terms.
  EXPECT_EQ(transPauliOperatorToMatrix(texts({""}, {2})), Matrix(2.0 * Matrix::Identity(2, 2)));
  EXPECT_EQ(transPauliOperatorToMatrix(PauliOperator()), Matrix(Matrix::Zero(2, 2)));
  PauliOperator raised = texts({"X0"}, {1});
  // The maximum decides the matrix size: raising it to 2 turns the 2x2 matrix of X0 into an 8x8
  // one, with identity on qubits 1 and 2.
  raised.set_max_qbit_idx(2);
  EXPECT_EQ(transPauliOperatorToMatrix(raised), string_matrix("XII"));
}

TEST(OperatorMatrix, RandomOperatorsMatchKroneckerProducts) {
  for (size_t n = 1; n <= 5; ++n) {
    // Strings are drawn independently and can repeat, so merging of like terms is covered as well.
    const auto chosen = random_terms(n, 3 * n, 40 + n);
    const Matrix got = transPauliOperatorToMatrix(letters_operator(chosen));
    EXPECT_LT((got - letters_matrix(chosen, n)).norm(), 1e-12) << n;
  }
}

TEST(OperatorMatrix, UnsyncedTermsArePaddedWithIdentity) {
  const PauliOperator op = texts({"X0"}, {1}) + PauliTerm("Y2", cd(0, 1));
  EXPECT_LT((transPauliOperatorToMatrix(op) - (string_matrix("XII") + cd(0, 1) * string_matrix("IIY"))).norm(), 1e-14);
}

TEST(OperatorMatrix, TooManyQubitsForADenseMatrixIsRefused) {
  // Z14 needs 15 qubits, a side of 32768 and 16 GiB of complex doubles. Z4095 would need a side of
  // 2^4096, which no matrix index can hold.
  EXPECT_THROW(transPauliOperatorToMatrix(texts({"Z14"}, {1})), std::length_error);
  EXPECT_THROW(transPauliOperatorToMatrix(texts({"Z4095"}, {1})), std::length_error);
}

TEST(MatrixToPauli, SmallExamples) {
  Eigen::MatrixXd z(2, 2), x(2, 2), raise(2, 2);
  z << 1, 0, 0, -1;
  x << 0, 1, 1, 0;
  raise << 0, 1, 0, 0;
  EXPECT_TRUE(PauliOperator(z) == texts({"Z0"}, {1}));
  EXPECT_EQ(PauliOperator(z).terms().size(), 1u);
  EXPECT_TRUE(PauliOperator(x) == texts({"X0"}, {1}));
  // |0><1| = (X + iY) / 2: the operator acts as the matrix does.
  const PauliOperator r(raise);
  // Entry (0,1) is 0.5 + 0.5i * (-i) = 1 and entry (1,0) is 0.5 + 0.5i * i = 0. Halves are exact
  // in binary, so the matrix is compared without tolerance below.
  EXPECT_TRUE(r == texts({"X0", "Y0"}, {0.5, cd(0, 0.5)}));
  EXPECT_EQ(transPauliOperatorToMatrix(r), Matrix(raise.cast<cd>()));
}

TEST(MatrixToPauli, DiagonalMatrix) {
  const double d0 = 1, d1 = 2, d2 = -3, d3 = 4;
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(4, 4);
  m.diagonal() << d0, d1, d2, d3;
  // The signs follow the index bits: Z0 is + - + -, Z1 is + + - -, and their product + - - +. The
  // coefficients are 1, -2, 0.5 and 1.5, and their sum for index 0 is 1 - 2 + 0.5 + 1.5 = 1 = d0.
  const PauliOperator expected = texts({"", "Z0", "Z1", "Z0 Z1"}, {(d0 + d1 + d2 + d3) / 4, (d0 - d1 + d2 - d3) / 4,
                                                                   (d0 + d1 - d2 - d3) / 4, (d0 - d1 - d2 + d3) / 4});
  PauliOperator got(m);
  EXPECT_TRUE(got == expected) << got.to_string_without_I(false);
  Eigen::MatrixXd only_z0 = Eigen::MatrixXd::Zero(4, 4);
  // This is Z0 itself. The other three coefficients cancel to exactly zero and must not be stored
  // as terms.
  only_z0.diagonal() << 1, -1, 1, -1;
  EXPECT_EQ(PauliOperator(only_z0).terms().size(), 1u);
}

TEST(MatrixToPauli, ZeroMatrixAndTinyElements) {
  const PauliOperator zero(Eigen::MatrixXd::Zero(4, 4).eval());
  EXPECT_TRUE(zero.terms().empty());
  EXPECT_EQ(zero.max_qbit_idx(), 0u);
  Eigen::MatrixXd tiny = Eigen::MatrixXd::Zero(2, 2);
  tiny(0, 0) = 1e-300;
  EXPECT_EQ(PauliOperator(tiny).terms().size(), 2u);
}

TEST(MatrixToPauli, ShapesThatAreNotOperatorsOnQubitsAreRefused) {
  // 2x4 has power-of-two sides but is not square, 3x3 and 6x6 are square but no power of two, and
  // 0x0 and 1x1 leave no qubit to act on.
  for (const auto& shape : std::vector<std::pair<int, int>>{{2, 4}, {3, 3}, {0, 0}, {1, 1}, {6, 6}}) {
    const int rows = shape.first, cols = shape.second;  // plain names: lambdas below capture them
    const Eigen::MatrixXd real = Eigen::MatrixXd::Ones(rows, cols);
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { PauliOperator op(real); }), bad_shape) << rows << "x" << cols;
    const Matrix complex = Matrix::Ones(rows, cols);
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { PauliOperator op(complex); }), bad_shape);
    EXPECT_THROW(MatrixToPauli expansion(real), std::runtime_error);
  }
}

TEST(MatrixToPauli, ComplexRoundTripsAndTraceCoefficients) {
  for (size_t n = 1; n <= 4; ++n) {
    const Eigen::Index dim = Eigen::Index(1) << n;
    const Matrix m = random_complex(dim, 7 * n);
    const PauliOperator op(m);
    EXPECT_EQ(op.max_qbit_idx(), n - 1);
    EXPECT_LT((transPauliOperatorToMatrix(op) - m).norm(), 1e-10) << n;
    // Repeats the check with the dense matrix built from the stored letters, because an error
    // shared by both library conversions could cancel out in the round trip above.
    EXPECT_LT((operator_matrix(op, n) - m).norm(), 1e-10) << n;
    // The coefficient of string P is Tr(P M) / 2^n for every P.
    const PauliOperator expected = [&] {
      std::vector<std::string> strings;
      std::vector<cd> coefs;
      for (const auto& s : all_strings(n)) {
        strings.push_back(s);
        // Tr(P Q) is 2^n for equal strings and 0 for different ones, so the trace picks out the
        // coefficient of this one string.
        coefs.push_back((string_matrix(s) * m).trace() / double(dim));
      }
      return PauliOperator(strings, coefs, false);
    }();
    EXPECT_TRUE(op == expected) << n;
  }
}

TEST(MatrixToPauli, RealNonSymmetricRoundTrips) {
  for (size_t n = 1; n <= 4; ++n) {
    // Real matrices without symmetry need strings with an odd number of Y, whose coefficients are
    // purely imaginary.
    const Eigen::MatrixXd m = random_real(Eigen::Index(1) << n, 3 * n);
    const PauliOperator op(m);
    EXPECT_LT((transPauliOperatorToMatrix(op) - m.cast<cd>()).norm(), 1e-10) << n;
  }
}

TEST(MatrixToPauli, OperatorMatrixOperatorRoundTrip) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    PauliOperator op = letters_operator(random_terms(3, 8, seed));
    // The random strings may leave qubit 2 idle; the maximum fixes the matrix at 8x8 either way.
    op.set_max_qbit_idx(2);
    // Strings absent from op may come back with rounding residues, since only
    // exact cancellations remove a term; all others must come back as they were.
    const PauliOperator back(transPauliOperatorToMatrix(op));
    PauliOperator kept;
    for (const auto& [id, term] : back.terms())
      if (std::abs(term.get_coef()) > 1e-12) kept.push_back(term);
    // Terms were pushed one by one, so the maximum is set to match that of op before comparing.
    kept.set_max_qbit_idx(2);
    EXPECT_TRUE(kept == op) << seed;
  }
}

TEST(MatrixToPauli, ExpansionHelpers) {
  MatrixToPauli helper(Eigen::MatrixXd::Identity(2, 2).eval());
  EXPECT_EQ(helper.getQMcoe().size(), helper.getQMcir().size());
  EXPECT_EQ(helper.ASCII2BIN(0), std::vector<int>({0}));
  // Lowest bit first: 6 is 110 in binary and comes out as 0, 1, 1.
  EXPECT_EQ(helper.ASCII2BIN(6), std::vector<int>({0, 1, 1}));
  const auto digits = helper.convert2FullBinaryIndex(3, 1, 4);
  // Here the highest bit comes first, padded to three digits: row 1 is 001 and column 4 is 100.
  EXPECT_EQ(digits.first, std::vector<int>({0, 0, 1}));
  EXPECT_EQ(digits.second, std::vector<int>({1, 0, 0}));
  Eigen::MatrixXd row_major(2, 2);
  row_major << 1, 2, 3, 4;
  // Elements are listed row by row, although this Eigen matrix stores them by columns as 1, 3, 2,
  // 4.
  EXPECT_EQ(helper.mat2array_d(row_major), std::vector<double>({1, 2, 3, 4}));
  // The signed strings of a unit sum to 2^n |a><b|.
  const std::vector<size_t> qubits{0, 1, 2};
  // The pairs cover a diagonal unit (5,5), one that flips all three qubits (0,7), and two that
  // flip qubits 0 and 2 only, in different directions on them.
  for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 4}, {5, 5}, {0, 7}, {6, 3}}) {
    const auto ab = helper.convert2FullBinaryIndex(3, a, b);
    const auto [terms, signs] = helper.convert2PauliOperator(ab.first, ab.second, qubits);
    Matrix sum = Matrix::Zero(8, 8);
    for (size_t k = 0; k < terms.size(); ++k) sum += double(signs[k]) * term_matrix(terms[k], 3);
    Matrix unit = Matrix::Zero(8, 8);
    unit(a, b) = 8;
    EXPECT_LT((sum - unit).norm(), 1e-12) << a << "," << b;
  }
}

TEST(ReverseQubitOrder, ExamplesAndRefusals) {
  const Eigen::MatrixXd two = random_real(2, 1);
  EXPECT_EQ(reverse_qbit_order(two), two);
  Eigen::MatrixXd four(4, 4);
  for (int i = 0; i < 16; ++i) four.data()[i] = i;
  const Eigen::MatrixXd swapped = reverse_qbit_order(four);
  // Swapping the two bits exchanges indices 1 (01) and 2 (10) and keeps 0 and 3, so four(0, 1)
  // must land at swapped(0, 2).
  const int perm[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(swapped(perm[i], perm[j]), four(i, j));
  const std::string expected = std::string("<Code Pos>Korvo3::reverse_qbit_order\n") +
                               "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and "
                               "N<=sizeof(size_t) \n" +
                               "<Problem>The input matrix src'shape isn't (2^N,2^N).\n";
  // Besides the shapes that are no qubit operators, the list holds 256x256, which is eight qubits;
  // the test below goes up to seven.
  for (const auto& shape : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {6, 6}, {2, 4}, {256, 256}, {0, 0}}) {
    const int rows = shape.first, cols = shape.second;  // plain names: the lambda below captures them
    EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { reverse_qbit_order(Eigen::MatrixXd::Zero(rows, cols).eval()); }),
              expected)
        << rows;
    EXPECT_THROW(reverse_qbit_order(Matrix::Zero(rows, cols).eval()), std::runtime_error);
  }
}

TEST(ReverseQubitOrder, ReversesTheFactorsOfKroneckerProducts) {
  for (int n : {2, 3, 7}) {
    std::vector<Matrix> factors;
    for (int k = 0; k < n; ++k) factors.push_back(random_complex(2, 100 + k));
    Matrix forward = Matrix::Identity(1, 1), backward = Matrix::Identity(1, 1);
    for (int k = 0; k < n; ++k) {
      // New factors join on the right here and on the left below, so factor 0 sits on the highest
      // qubit of `forward` and on the lowest of `backward`.
      forward = reference::kron(forward, factors[size_t(k)]);
      backward = reference::kron(factors[size_t(k)], backward);
    }
    const Matrix reversed = reverse_qbit_order(forward);
    EXPECT_LT((reversed - backward).norm(), 1e-12) << n;
    // Reordering only moves elements, so doing it twice must restore every bit. The tolerance
    // above is for the Kronecker products, which are multiplied up in a different order.
    EXPECT_EQ(reverse_qbit_order(reversed), forward);
  }
}
