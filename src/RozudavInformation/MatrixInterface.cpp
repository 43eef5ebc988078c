#include "RozudavInformation/MatrixInterface.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "ProductByColumns.h"
#include "Utils/internal/BlasOperand.h"
#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/HermitianWithin.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;

std::string number_text(double value) {
  std::ostringstream out;
  out.precision(15);
  out << value;
  return out.str();
}

// The conjugate's imaginary part is 0 - im, so a zero stays +0 in texts.
template <typename V>
std::complex<V> conjugate(std::complex<V> value) {
  return {value.real(), V(0) - value.imag()};
}

}  // namespace

namespace {

// A rows x cols matrix of the class whose elements the caller writes, asked
// of the memory account first (measured_matrix).
inline std::string subject_of(const char* what, Eigen::Index rows, Eigen::Index cols) {
  return std::string("Matrix: ") + what + " of " + std::to_string(rows) + " x " + std::to_string(cols) +
         " elements";
}

template <class Dense>
Dense made(Eigen::Index rows, Eigen::Index cols, const char* what) {
  return measured_matrix<Dense>(rows, cols, [&] { return subject_of(what, rows, cols); });
}

// made's matrix for a writer of every element, with the grant it holds
// until it is done (measured_for_writer).
template <class Dense>
GrantedMatrix<Dense> made_for(FirstWriter writer, Eigen::Index rows, Eigen::Index cols, const char* what) {
  return measured_for_writer<Dense>(rows, cols, writer, [&] { return subject_of(what, rows, cols); });
}

// A copy of `source`. Below the size the memory account measures, asking
// always answers yes, so the copy is Eigen's own: every small state is
// copied once a call, and the ask's size arithmetic would cost more than
// the copy.
template <class Dense>
Dense copied(const Dense& source) {
  const size_t bytes = size_t(source.size()) * sizeof(typename Dense::Scalar);
  if (bytes < kMeasuredAllocation) {
    try {
      return Dense(source);
    } catch (const std::bad_alloc&) {
      throw refused(subject_of("a copy", source.rows(), source.cols()), byte_size(bytes), kMoreThanCanBeAllocated);
    }
  }
  return measured_copy<Dense>(source, [&] { return subject_of("a copy", source.rows(), source.cols()); });
}

}  // namespace

template <typename Scalar>
Matrix<Scalar>::Matrix(size_t n)
    : m_data(made<Dense>(Eigen::Index(n), Eigen::Index(n), "the identity")), m_kind(IDENTITY) {
  m_data.setIdentity();
}

template <typename Scalar>
Matrix<Scalar>::Matrix(const Dense& dense) : m_data(copied(dense)) {
  if (dense.isIdentity(1e-12))
    m_kind = IDENTITY;
  else
    m_kind = dense.rows() == dense.cols() ? SQUARE : NOT_SQUARE;
}

template <typename Scalar>
Matrix<Scalar>::Matrix(const Matrix& other)
    : m_data(copied(other.m_data)), m_kind(other.m_kind) {}

template <typename Scalar>
Matrix<Scalar>& Matrix<Scalar>::operator=(const Matrix& other) {
  if (this == &other) return *this;
  if (m_data.rows() != other.m_data.rows() || m_data.cols() != other.m_data.cols())
    m_data = made<Dense>(other.m_data.rows(), other.m_data.cols(), "a copy");
  copy_elements(m_data, other.m_data);
  m_kind = other.m_kind;
  return *this;
}

template <typename Scalar>
Matrix<Scalar>::Matrix(Dense&& dense) : m_data(std::move(dense)) {
  if (m_data.isIdentity(1e-12))
    m_kind = IDENTITY;
  else
    m_kind = m_data.rows() == m_data.cols() ? SQUARE : NOT_SQUARE;
}

template <typename Scalar>
Matrix<Scalar>::Matrix(Dense dense, MatrixKind kind) : m_data(std::move(dense)), m_kind(kind) {}

template <typename Scalar>
Scalar Matrix<Scalar>::at(size_t row, size_t col) const {
  if (row >= row_total() || col >= col_total()) return 0;
  return m_data(Eigen::Index(row), Eigen::Index(col));
}

template <typename Scalar>
Scalar Matrix<Scalar>::at(size_t index) const {
  if (index >= row_total() || col_total() == 0) throw std::out_of_range("map::at");
  return m_data(Eigen::Index(index), 0);
}

template <typename Scalar>
void Matrix<Scalar>::set(size_t row, size_t col, Scalar value) {
  if (row >= row_total() || col >= col_total())
    throw std::out_of_range("Matrix::set: position (" + std::to_string(row) + ", " + std::to_string(col) +
                            ") lies outside the " + std::to_string(row_total()) + " x " +
                            std::to_string(col_total()) + " matrix");
  m_data(Eigen::Index(row), Eigen::Index(col)) = value;
}

template <typename Scalar>
void Matrix<Scalar>::set(size_t index, Scalar value) {
  if (m_kind == COLUMN_VECTOR)
    set(index, 0, value);
  else if (m_kind == ROW_VECTOR)
    set(0, index, value);
  else
    throw std::invalid_argument("Matrix::set(index, value) needs a row or a column vector");
}

template <typename Scalar>
size_t Matrix<Scalar>::dim() const {
  return m_kind == ROW_VECTOR ? col_total() : row_total();
}

template <typename Scalar>
Matrix<Scalar> Matrix<Scalar>::adjoint() const {
  Dense result = made<Dense>(m_data.cols(), m_data.rows(), "the adjoint");
  for (Eigen::Index j = 0; j < m_data.cols(); ++j)
    for (Eigen::Index i = 0; i < m_data.rows(); ++i) result(j, i) = conjugate(m_data(i, j));
  MatrixKind kind = m_kind;
  if (kind == COLUMN_VECTOR)
    kind = ROW_VECTOR;
  else if (kind == ROW_VECTOR)
    kind = COLUMN_VECTOR;
  return Matrix(std::move(result), kind);
}

template <typename Scalar>
Matrix<Scalar> Matrix<Scalar>::transpose() const {
  Dense result = made<Dense>(m_data.cols(), m_data.rows(), "the transpose");
  result = m_data.transpose();
  return Matrix(std::move(result), UNCLASSIFIED);
}

template <typename Scalar>
Matrix<Scalar> Matrix<Scalar>::matrix_multply_on_left(const Matrix& other) const {
  if (col_total() != other.row_total())
    throw std::runtime_error(
        "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
        "\n\t<Problem>Here,col_total() != other.row_total()\n");
  GrantedMatrix<Dense> result = made_for<Dense>(FirstWriter::team, m_data.rows(), other.m_data.cols(), "the product");
  parallel::team_product(result.matrix, m_data, other.m_data);
  return Matrix(std::move(result.matrix), UNCLASSIFIED);
}

template <typename Scalar>
Matrix<Scalar> Matrix<Scalar>::tensor_product_on_left(const Matrix& other) const {
  const Eigen::Index r = other.m_data.rows(), c = other.m_data.cols();
  Dense result = made<Dense>(m_data.rows() * r, m_data.cols() * c, "the tensor product");
  for (Eigen::Index q = 0; q < m_data.cols(); ++q)
    for (Eigen::Index p = 0; p < m_data.rows(); ++p) result.block(p * r, q * c, r, c) = m_data(p, q) * other.m_data;
  return Matrix(std::move(result), UNCLASSIFIED);
}

template <typename Scalar>
Matrix<Scalar>& Matrix<Scalar>::update_by_scalar_multply(Scalar scalar) {
  m_data *= scalar;
  return *this;
}

template <typename Scalar>
bool Matrix<Scalar>::is_hermitian() const {
  // A vector's adjoint is a vector of the other kind, never the same matrix.
  if (m_kind == COLUMN_VECTOR || m_kind == ROW_VECTOR || row_total() != col_total()) return false;
  return Utils::hermitian_within(m_data, 1e-4);
}

template <typename Scalar>
Scalar Matrix<Scalar>::L2() const {
  if (m_kind == ROW_VECTOR || m_kind == COLUMN_VECTOR) {
    // Summed at the scale of the largest part, so that squares neither
    // overflow nor vanish; a power of two keeps every other bit as it was.
    // A state's norm is a large part of its construction from a large
    // array: a cancellable call may end between blocks, in the largest part's
    // pass and in the sum's (which keeps its order).
    constexpr Eigen::Index kBlock = Eigen::Index{1} << 16;
    const int exponent = Utils::power_of_two_exponent(Utils::largest_part_between_checkpoints(m_data));
    typename Dense::RealScalar sum = 0;
    for (Eigen::Index first = 0; first < m_data.size(); first += kBlock) {
      if (first > 0) cancellation::checkpoint();
      const Eigen::Index last = std::min<Eigen::Index>(m_data.size(), first + kBlock);
      for (Eigen::Index k = first; k < last; ++k)
        sum += std::norm(Utils::scaled_by_power_of_two(m_data.data()[k], -exponent));
    }
    return std::ldexp(std::sqrt(sum), exponent);
  }
  if (m_data.size() == 0) throw std::invalid_argument("Matrix::L2: a matrix without elements has no norm");
  if (!m_data.allFinite())
    throw std::runtime_error("Matrix::L2: the singular value decomposition failed: an element is NaN or infinite");
  // The square root of the largest eigenvalue of the smaller Gram matrix,
  // computed at the scale of 1 so that neither squares nor sums overflow or
  // vanish. Its product (blocks of columns) and its decomposition (panels of
  // the reduction) end within a fraction of a second on cancellation, where
  // a singular value decomposition ran its bidiagonal reduction whole, and
  // take about half its time. The price: the largest eigenvalue is found to
  // about 1e-13 relative at a side of 2048, where the singular value was good
  // to a few units in its last place.
  const int exponent = Utils::largest_part_exponent(m_data);
  using Utils::lapack::Operand;
  const auto scaled = Utils::power_of_two_scaling(m_data, -exponent);
  // The taller way up, as an operand of the library's own (which the tests
  // can place before an unmapped page).
  const Operand<Complex> factor = m_data.rows() >= m_data.cols() ? Operand<Complex>(scaled)
                                                                 : Operand<Complex>(scaled.adjoint());
  const Dense gram = gram_by_columns(factor.matrix());
  const double largest = Utils::hermitian_eigen(gram, nullptr, kEigenSolverFailure).values.maxCoeff();
  return std::ldexp(std::sqrt(std::max(largest, 0.0)), exponent);
}

template <typename Scalar>
std::string Matrix<Scalar>::to_string(bool rows_on_lines) const {
  std::ostringstream out;
  out << "[ ";
  for (Eigen::Index i = 0; i < m_data.rows(); ++i) {
    out << "[";
    for (Eigen::Index j = 0; j < m_data.cols(); ++j) {
      if (j > 0) out << " ";
      out << number_text(m_data(i, j).real()) << "+" << number_text(m_data(i, j).imag()) << "j";
    }
    out << "]" << (rows_on_lines ? "\n" : " ");
  }
  out << "] ";
  return out.str();
}

template <typename Scalar>
typename Matrix<Scalar>::EigenSolver Matrix<Scalar>::get_eigen_solver(bool with_vectors) const {
  // The solver reads past the end of an empty matrix.
  if (m_data.size() == 0)
    throw std::invalid_argument("Matrix::get_eigen_solver: a matrix without elements has no eigenvalues");
  const parallel::ProductTeam team;
  EigenSolver solver(m_data, with_vectors);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error(kEigenSolverFailure);
  return solver;
}

template class Matrix<Complex>;

}  // namespace Korvo3::RozudavInformation
