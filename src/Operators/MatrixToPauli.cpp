#include "Operators/MatrixToPauli.h"

#include <bit>
#include <stdexcept>

#include "Operators/PauliOperator.h"

namespace Korvo3 {
namespace HamiltonianPauli {

void check_pauli_matrix_shape(Eigen::Index rows, Eigen::Index cols) {
  // A 1 x 1 matrix has no qubit to carry a letter, so it is refused with the
  // other shapes that are not an operator on qubits.
  if (rows * cols == 0 || rows != cols || (rows & (rows - 1)) != 0 || rows < 2) {
    throw std::runtime_error("The input matrix is not a 2^n-dimensional square matrix!");
  }
}

template <typename Scalar>
BasicMatrixToPauli<Scalar>::BasicMatrixToPauli(const MatrixType& matrix) {
  matrixDecompositionNew(matrix);
}

template <typename Scalar>
typename BasicMatrixToPauli<Scalar>::Array BasicMatrixToPauli<Scalar>::mat2array_d(const MatrixType& matrix) {
  Array array;
  array.reserve(size_t(matrix.size()));
  for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    for (Eigen::Index col = 0; col < matrix.cols(); ++col) array.push_back(matrix(row, col));
  return array;
}

template <typename Scalar>
std::vector<int> BasicMatrixToPauli<Scalar>::ASCII2BIN(int a) {
  std::vector<int> digits;
  do {
    digits.push_back(a & 1);
    a >>= 1;
  } while (a > 0);
  return digits;
}

template <typename Scalar>
std::pair<std::vector<int>, std::vector<int>> BasicMatrixToPauli<Scalar>::convert2FullBinaryIndex(int count,
                                                                                               unsigned long a,
                                                                                               unsigned long b) {
  auto full = [&](unsigned long value) {
    std::vector<int> digits = ASCII2BIN(int(value));
    if (digits.size() < size_t(count)) digits.resize(size_t(count), 0);
    return std::vector<int>(digits.rbegin(), digits.rend());
  };
  return {full(a), full(b)};
}

template <typename Scalar>
std::pair<std::vector<PauliTerm>, std::vector<int>> BasicMatrixToPauli<Scalar>::convert2PauliOperator(
    const std::vector<int>& a_digits, const std::vector<int>& b_digits, const Qubits& qubits) {
  // Per qubit: |0><0| = (I + Z)/2, |1><1| = (I - Z)/2, |0><1| = (X + iY)/2,
  // |1><0| = (X - iY)/2, with iY pushed as Z then X.
  const size_t n = a_digits.size();
  const size_t count = size_t{1} << n;
  std::vector<PauliTerm> terms;
  std::vector<int> signs;
  terms.reserve(count);
  signs.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    PauliTerm term;
    int sign = 1;
    for (size_t t = 0; t < n; ++t) {
      const size_t qubit = qubits.at(n - 1 - t);
      const bool flip = a_digits[t] != b_digits.at(t);
      const bool second = (k >> (n - 1 - t)) & 1;
      if (second) {
        if (flip) {
          term.push_back('Z', qubit);
          term.push_back('X', qubit);
        } else {
          term.push_back('Z', qubit);
        }
        if (a_digits[t] == 1) sign = -sign;
      } else {
        term.push_back(flip ? 'X' : 'I', qubit);
      }
    }
    terms.push_back(std::move(term));
    signs.push_back(sign);
  }
  return {std::move(terms), std::move(signs)};
}

template <typename Scalar>
std::vector<int> BasicMatrixToPauli<Scalar>::convert2Coefficient(const std::vector<int>& a_digits,
                                                                 const std::vector<int>&) {
  const size_t n = a_digits.size();
  const size_t count = size_t{1} << n;
  std::vector<int> signs(count, 1);
  for (size_t k = 0; k < count; ++k)
    for (size_t t = 0; t < n; ++t)
      if (((k >> (n - 1 - t)) & 1) && a_digits[t] == 1) signs[k] = -signs[k];
  return signs;
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::append(const Scalar& value, size_t dim, const PauliTerm& term) {
  if (value == Scalar(0)) return;
  m_qm_coe.push_back(value / Scalar(double(dim)));
  m_qm_cir.push_back(term);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeII(const Array& array, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto [zeros, also_zeros] = convert2FullBinaryIndex(n, 0, 0);
  const auto [terms, unit_signs] = convert2PauliOperator(zeros, also_zeros, qubits);
  std::vector<Scalar> values(dim, Scalar(0));
  for (size_t j = 0; j < dim; ++j) {
    const Scalar element = array[j * dim + j];
    std::vector<int> signs = unit_signs;
    if (j > 0) {
      const auto digits = convert2FullBinaryIndex(n, j, j);
      signs = convert2Coefficient(digits.first, digits.second);
    }
    for (size_t k = 0; k < dim; ++k) values[k] += double(signs[k]) * element;
  }
  for (size_t k = 0; k < dim; ++k) append(values[k], dim, terms[k]);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeIJ(const Array& array, int row, int col, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto forward = convert2FullBinaryIndex(n, row, col);
  const auto backward = convert2FullBinaryIndex(n, col, row);
  const auto [terms, first_signs] = convert2PauliOperator(forward.first, forward.second, qubits);
  const auto second_signs = convert2PauliOperator(backward.first, backward.second, qubits).second;
  const Scalar upper = array[size_t(row) * dim + size_t(col)];
  const Scalar lower = array[size_t(col) * dim + size_t(row)];
  for (size_t k = 0; k < dim; ++k)
    append(double(first_signs[k]) * upper + double(second_signs[k]) * lower, dim, terms[k]);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::add2CirAndCoeIorJ(const Array& array, int a, int b, const Qubits& qubits) {
  const int n = int(qubits.size());
  const size_t dim = size_t{1} << n;
  const auto digits = convert2FullBinaryIndex(n, a, b);
  const auto [terms, signs] = convert2PauliOperator(digits.first, digits.second, qubits);
  const Scalar element = array[size_t(a) * dim + size_t(b)];
  for (size_t k = 0; k < dim; ++k) append(double(signs[k]) * element, dim, terms[k]);
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::matrixDecompositionSub(const Array& array, int row, int col, unsigned short kind,
                                                        int, const Qubits& qubits) {
  switch (kind) {
    case 1: add2CirAndCoeIJ(array, row, col, qubits); break;
    case 2: add2CirAndCoeIorJ(array, row, col, qubits); break;
    case 3: add2CirAndCoeIorJ(array, col, row, qubits); break;
    default: break;
  }
}

template <typename Scalar>
void BasicMatrixToPauli<Scalar>::matrixDecompositionNew(const MatrixType& matrix) {
  check_pauli_matrix_shape(matrix.rows(), matrix.cols());
  const Array array = mat2array_d(matrix);
  const size_t dim = size_t(matrix.rows());
  const int n = std::countr_zero(dim);
  Qubits qubits(static_cast<size_t>(n));
  for (int q = 0; q < n; ++q) qubits[size_t(q)] = size_t(q);
  for (size_t row = 0; row + 1 < dim; ++row) {
    for (size_t col = row + 1; col < dim; ++col) {
      // NaN compares unequal to zero, so it is kept as a value.
      const bool upper = array[row * dim + col] != Scalar(0);
      const bool lower = array[col * dim + row] != Scalar(0);
      const unsigned short kind = upper && lower ? 1 : upper ? 2 : lower ? 3 : 10;
      matrixDecompositionSub(array, int(row), int(col), kind, n, qubits);
    }
  }
  add2CirAndCoeII(array, qubits);
}

template class BasicMatrixToPauli<double>;
template class BasicMatrixToPauli<std::complex<double>>;

}  // namespace HamiltonianPauli

template <typename Matrix>
void PauliOperator::push_decomposition(const Matrix& matrix) {
  HamiltonianPauli::check_pauli_matrix_shape(matrix.rows(), matrix.cols());
  if (!matrix.allFinite()) throw std::invalid_argument("PauliOperator: the matrix holds a number that is not finite");
  const HamiltonianPauli::BasicMatrixToPauli<typename Matrix::Scalar> expansion(matrix);
  const auto& coefs = expansion.getQMcoe();
  const auto& terms = expansion.getQMcir();
  for (size_t i = 0; i < coefs.size(); ++i) push_back(terms.at(i) * std::complex<double>(coefs[i]));
}

PauliOperator::PauliOperator(const RealDenseMatrix& matrix) { push_decomposition(matrix); }

PauliOperator::PauliOperator(const ComplexDenseMatrix& matrix) { push_decomposition(matrix); }

}  // namespace Korvo3
