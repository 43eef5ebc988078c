// The operator of a matrix against the plain road it must reproduce: every
// signed string of the unit expansion (BasicMatrixToPauli's lists) pushed into
// an operator one by one, which merges them, drops a sum that cancels to zero
// and gives its id to the next new string. Ids, strings and coefficients must
// agree exactly, and so must the ids later pushes receive.

#include <gtest/gtest.h>

#include <map>

#include <random>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "Operators/Hamiltonian.h"
#include "Operators/MatrixToPauli.h"
#include "reference/ErrorAssertions.h"

using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::BasicMatrixToPauli;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;

namespace {

template <typename Matrix>
PauliOperator unit_by_unit(const Matrix& matrix) {
  const BasicMatrixToPauli<typename Matrix::Scalar> expansion(matrix);
  PauliOperator op;
  for (size_t i = 0; i < expansion.getQMcoe().size(); ++i)
    op.push_back(expansion.getQMcir()[i] * std::complex<double>(expansion.getQMcoe()[i]));
  return op;
}

// Ids, keys and coefficients, in id order; then where new strings land.
void expect_same_operator(PauliOperator got, PauliOperator expected, size_t qubits, const std::string& label) {
  EXPECT_EQ(got.max_qbit_idx(), expected.max_qbit_idx()) << label;
  ASSERT_EQ(got.terms().size(), expected.terms().size()) << label;
  for (auto g = got.terms().begin(), e = expected.terms().begin(); g != got.terms().end(); ++g, ++e) {
    EXPECT_EQ(g->first, e->first) << label;
    EXPECT_EQ(g->second.paulis_str("", true, false), e->second.paulis_str("", true, false))
        << label << " id " << e->first;
    EXPECT_EQ(g->second.get_coef(), e->second.get_coef()) << label << " id " << e->first;
  }
  // Strings on a qubit past the matrix's are new to both: they take the ids
  // the cancelled strings left, in the same order.
  for (size_t extra = 0; extra < 6; ++extra) {
    const PauliTerm term("X" + std::to_string(qubits + extra), 1.0);
    got.push_back(term);
    expected.push_back(term);
  }
  std::vector<uint64_t> got_ids, expected_ids;
  for (const auto& [id, term] : got.terms())
    if (term.get_max_qbit_idx() >= qubits) got_ids.push_back(id);
  for (const auto& [id, term] : expected.terms())
    if (term.get_max_qbit_idx() >= qubits) expected_ids.push_back(id);
  EXPECT_EQ(got_ids, expected_ids) << label;
}

Matrix random_complex(size_t dim, std::mt19937_64& engine) {
  std::normal_distribution<double> normal;
  Matrix m(dim, dim);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = cd(normal(engine), normal(engine));
  return m;
}

// Small integers, many of them zero: partial sums cancel exactly on the way,
// which frees ids that later strings take.
Eigen::MatrixXd random_integers(size_t dim, std::mt19937_64& engine) {
  std::uniform_int_distribution<int> small(-2, 2);
  Eigen::MatrixXd m(dim, dim);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = small(engine) * (small(engine) % 2 == 0);
  return m;
}

}  // namespace

TEST(MatrixDecomposition, RandomMatricesGiveTheUnitByUnitOperator) {
  std::mt19937_64 engine(68);
  for (size_t n = 1; n <= 5; ++n) {
    const size_t dim = size_t{1} << n;
    const Matrix complex = random_complex(dim, engine);
    const Matrix hermitian = complex + complex.adjoint();
    const Eigen::MatrixXd real = complex.real();
    const Eigen::MatrixXd symmetric = real + real.transpose();
    const std::string size = "n=" + std::to_string(n);
    expect_same_operator(PauliOperator(complex), unit_by_unit(complex), n, size + " complex");
    expect_same_operator(PauliOperator(hermitian), unit_by_unit(hermitian), n, size + " hermitian");
    expect_same_operator(PauliOperator(real), unit_by_unit(real), n, size + " real");
    expect_same_operator(PauliOperator(symmetric), unit_by_unit(symmetric), n, size + " symmetric");
    // A Hamiltonian holds the same operator.
    expect_same_operator(Korvo3::Hamiltonian(symmetric).paulis(), unit_by_unit(symmetric), n,
                         size + " hamiltonian");
  }
}

TEST(MatrixDecomposition, ExactCancellationsRecycleIdsAsTermByTermMerging) {
  std::mt19937_64 engine(4);
  size_t recycled = 0;
  for (size_t n = 1; n <= 5; ++n)
    for (int draw = 0; draw < 4; ++draw) {
      const Eigen::MatrixXd m = random_integers(size_t{1} << n, engine);
      const PauliOperator expected = unit_by_unit(m);
      if (!expected.terms().empty() && expected.terms().rbegin()->first > expected.terms().size()) ++recycled;
      expect_same_operator(PauliOperator(m), expected, n, "n=" + std::to_string(n) + " draw " + std::to_string(draw));
      const Matrix phased = cd(0, 1) * m.cast<cd>() + m.transpose().cast<cd>();
      expect_same_operator(PauliOperator(phased), unit_by_unit(phased), n, "phased n=" + std::to_string(n));
    }
  // The table must hold cases whose ids have gaps, or it tests nothing new.
  EXPECT_GT(recycled, 0u);
  // Z1 X0 cancels X0 on the way; Z0 then takes X0's id, ahead of Z1 X0.
  Eigen::MatrixXd z1x0_z0 = (string_matrix("XZ") + string_matrix("ZI")).real();
  const PauliOperator op(z1x0_z0);
  expect_same_operator(op, unit_by_unit(z1x0_z0), 2, "Z1 X0 + Z0");
  ASSERT_EQ(op.terms().size(), 2u);
  EXPECT_EQ(op.terms().begin()->second.to_string_without_I(false), PauliTerm("Z0", 1.0).to_string_without_I(false));
}

TEST(MatrixDecomposition, TinyAndHugeElements) {
  Eigen::MatrixXd tiny = Eigen::MatrixXd::Zero(4, 4);
  tiny(0, 3) = 1e-300;
  tiny(2, 1) = -1e-300;
  tiny(1, 1) = 1e-310;  // subnormal
  expect_same_operator(PauliOperator(tiny), unit_by_unit(tiny), 2, "tiny");
  Eigen::MatrixXd huge = Eigen::MatrixXd::Zero(2, 2);
  huge(0, 1) = huge(1, 0) = 1e308;
  huge(0, 0) = 1.7e308;
  huge(1, 1) = 1.7e308;
  // A unit's two elements, and the diagonal, sum past the largest double,
  // but their shares 1e308 X0 and 1.7e308 I are finite: both routes keep them.
  const PauliOperator kept(huge);
  expect_same_operator(kept, unit_by_unit(huge), 1, "huge");
  std::map<std::string, cd> coefs;
  for (const auto& [id, term] : kept.terms()) coefs[term.paulis_str("", false, false)] = term.get_coef();
  EXPECT_EQ(coefs, (std::map<std::string, cd>{{"X0 ", 1e308}, {"", 1.7e308}}));
}

TEST(MatrixDecomposition, CoefficientsAreTracesWithEveryString) {
  // Tr(P M) / 2^n from Kronecker products of the letters' action matrices
  // (Y = [[0, -i], [i, 0]]): the decomposition checked against the definition.
  std::mt19937_64 engine(5);
  for (size_t n = 1; n <= 5; ++n) {
    const size_t dim = size_t{1} << n;
    const Matrix m = random_complex(dim, engine);
    const PauliOperator op(m);
    ASSERT_EQ(op.terms().size(), dim * dim);
    for (const auto& [id, term] : op.terms()) {
      PauliTerm letters = term;
      letters.set_coef(1.0);
      const cd trace = (term_matrix(letters, n) * m).trace() / double(dim);
      EXPECT_LT(std::abs(trace - term.get_coef()), 1e-12 * double(dim)) << n << " " << term.to_string_without_I(false);
    }
  }
}
