#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Operators/PauliTerm.h"

namespace Korvo3::HamiltonianPauli {

// Refuses anything but a non-empty 2^n x 2^n matrix with n >= 1.
void check_pauli_matrix_shape(Eigen::Index rows, Eigen::Index cols);

// Expands a 2^n x 2^n matrix, one matrix unit |a><b| at a time, into Pauli
// strings on qubits 0..n-1 with coefficients: the sum of coefficient times
// string is the matrix (bit q of a row or column index is qubit q). The same
// string may occur many times: the lists hold about N^3 / 2 entries, where
// PauliOperator(matrix) sums each string as the expansion goes and comes out
// as these lists pushed in order would, in memory the size of the result.
template <typename Scalar>
class BasicMatrixToPauli {
 public:
  using MatrixType = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using Array = std::vector<Scalar>;
  using Qubits = std::vector<size_t>;

  explicit BasicMatrixToPauli(const MatrixType& matrix);

  const std::vector<Scalar>& getQMcoe() const { return m_qm_coe; }
  const std::vector<PauliTerm>& getQMcir() const { return m_qm_cir; }

  // Row by row: position a * N + b holds the element in row a, column b.
  Array mat2array_d(const MatrixType& matrix);
  // Base-2 digits, least significant first.
  std::vector<int> ASCII2BIN(int a);
  // Digits of a and of b, padded to `count` digits, most significant first.
  std::pair<std::vector<int>, std::vector<int>> convert2FullBinaryIndex(int count, unsigned long a,
                                                                        unsigned long b);
  // The N strings whose signed sum is N |a><b|, and their signs.
  std::pair<std::vector<PauliTerm>, std::vector<int>> convert2PauliOperator(const std::vector<int>& a_digits,
                                                                             const std::vector<int>& b_digits,
                                                                             const Qubits& qubits);
  std::vector<int> convert2Coefficient(const std::vector<int>& a_digits, const std::vector<int>& b_digits);

  void add2CirAndCoeII(const Array& array, const Qubits& qubits);
  void add2CirAndCoeIJ(const Array& array, int row, int col, const Qubits& qubits);
  void add2CirAndCoeIorJ(const Array& array, int a, int b, const Qubits& qubits);
  void matrixDecompositionSub(const Array& array, int row, int col, unsigned short kind, int qubit_count,
                              const Qubits& qubits);
  void matrixDecompositionNew(const MatrixType& matrix);

 private:
  void append(const Scalar& value, size_t dim, const PauliTerm& term);
  // Appends a coefficient already divided by the dimension: for elements
  // whose sum passes the largest double, divided one by one, then summed.
  void append_share(const Scalar& share, const PauliTerm& term);

  std::vector<Scalar> m_qm_coe;
  std::vector<PauliTerm> m_qm_cir;
};

using MatrixToPauli = BasicMatrixToPauli<double>;
using ComplexMatrixToPauli = BasicMatrixToPauli<std::complex<double>>;

extern template class BasicMatrixToPauli<double>;
extern template class BasicMatrixToPauli<std::complex<double>>;

}  // namespace Korvo3::HamiltonianPauli
