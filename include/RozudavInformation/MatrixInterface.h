#pragma once
// The matrix type of the quantum-information library. Elements are held in a
// dense matrix: every position inside the counts exists (an element never
// written reads 0) and no element lies outside them.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Eigen {
template <typename MatrixType>
class ComplexEigenSolver;
}  // namespace Eigen

namespace Korvo3::RozudavInformation {

// Shape label set by the operation that built a matrix; never re-derived.
enum MatrixKind : int32_t {
  ROW_VECTOR = 0,
  COLUMN_VECTOR = 1,
  SQUARE = 2,
  NOT_SQUARE = 3,
  IDENTITY = 4,
  UNCLASSIFIED = 5,
};

template <typename Scalar>
class Matrix {
 public:
  using Dense = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using EigenSolver = Eigen::ComplexEigenSolver<Dense>;

  // One digit of a row and of a column index in a mixed-radix decomposition.
  struct RowColIdxTotal {
    size_t row_idx = 0;
    size_t col_idx = 0;
    size_t row_total = 0;
    size_t col_total = 0;
  };

  Matrix() = default;
  // A copy's elements are asked of the process's memory account first
  // (measured_matrix): a refused copy throws the sized std::bad_alloc and
  // leaves the target as it was.
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&& other) noexcept = default;
  Matrix& operator=(Matrix&& other) noexcept = default;
  // The n x n identity.
  explicit Matrix(size_t n);
  // Kind IDENTITY when `dense` is the identity within 1e-12 (any shape), else
  // SQUARE or NOT_SQUARE.
  Matrix(const Dense& dense);
  // The same, the elements taken over, not copied.
  Matrix(Dense&& dense);
  // The elements as given, with the kind the caller states.
  Matrix(Dense dense, MatrixKind kind);

  // 0 outside the counts.
  Scalar at(size_t row, size_t col) const;
  // Element (index, 0); std::out_of_range ("map::at") past the last row or
  // without a column.
  Scalar at(size_t index) const;
  // Positions outside the counts raise std::out_of_range.
  void set(size_t row, size_t col, Scalar value);
  // One element of a row or column vector by its position.
  void set(size_t index, Scalar value);

  size_t row_total() const { return static_cast<size_t>(m_data.rows()); }
  size_t col_total() const { return static_cast<size_t>(m_data.cols()); }
  MatrixKind kind() const { return m_kind; }
  // Length of a vector, otherwise the row count.
  size_t dim() const;
  const Dense& dense() const { return m_data; }

  Matrix adjoint() const;
  Matrix hermitian_conjugate() const { return adjoint(); }
  Matrix transpose() const;
  Matrix T() const { return transpose(); }
  // this x other
  Matrix matrix_multply_on_left(const Matrix& other) const;
  // this (x) other, this on the high index part
  Matrix tensor_product_on_left(const Matrix& other) const;
  Matrix& update_by_scalar_multply(Scalar scalar);

  // Re-expresses a matrix acting on `self` (first qubit = most significant
  // index bit) as the matrix on `target`, the identity on the qubits that
  // `self` does not list. `target` must be 0..n-1 in some order.
  Matrix convert(const std::vector<size_t>& self, const std::vector<size_t>& target);

  bool is_hermitian() const;
  // Euclidean norm of a vector, spectral norm of any other matrix (which
  // raises std::runtime_error when an element is NaN or infinite).
  Scalar L2() const;
  std::string to_string(bool rows_on_lines = false) const;
  // Eigenvalues, and their vectors unless `with_vectors` is false (which
  // makes the decomposition several times faster).
  EigenSolver get_eigen_solver(bool with_vectors = true) const;

 protected:
  Dense m_data;
  MatrixKind m_kind = UNCLASSIFIED;
};

// Marks the types whose matrix is square.
template <typename Scalar>
class SquareMatrix : public Matrix<Scalar> {
 public:
  using Matrix<Scalar>::Matrix;
  SquareMatrix() = default;
  SquareMatrix(const Matrix<Scalar>& matrix) : Matrix<Scalar>(matrix) {}
};

extern template class Matrix<std::complex<double>>;

// What get_eigen_solver raises when the decomposition fails; the Hermitian
// decompositions of a density matrix's check and of a Choi matrix raise it
// too.
inline constexpr const char* kEigenSolverFailure =
    "Error: \t<Code Pos> : MatrixInterface Matrix::get_eigen_solver()\n\t<Problem>:Eigen::ComplexEigenSolver<"
    "Eigen::MatrixXcd> failed solving and preparing eigen val and eigen vector .\n";

// The embedding behind `convert`, for any qubit labels: `matrix` acts on
// `self` (first = most significant bit), the result on `target`. Every qubit
// of `self` must be in `target` once and the matrix 2^|self| square.
Eigen::MatrixXcd embed_on_qubits(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& self,
                                 const std::vector<size_t>& target);

}  // namespace Korvo3::RozudavInformation
