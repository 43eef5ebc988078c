#pragma once
// Memory for the matrices and arrays the library makes and hands to its
// OpenBLAS (Lapack.h).
//
// Debian 12's OpenBLAS (0.3.21) reads past the end of a vector in the zgemv
// kernels it picks for AVX2 and AVX-512 processors: one element past the
// last where the vector is strided by a leading dimension, as zlarf and
// zlabrd take a matrix's rows, so up to one column past the end of the
// matrix that holds it. A matrix whose storage ends just before an unmapped
// page then takes the process down (its SVD stages, at any side). Every
// matrix and work array the library allocates for a LAPACK or BLAS call is
// an Operand, whose storage runs on for one column and a vector load past
// its last element. The products' factors and destinations that the library
// hands over in place (a user's matrices, BlasProduct.h) go to zgemm and to
// zgemv with unit strides, which read no element past them.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils::lapack {

// Bytes kept readable past an operand of `rows` rows of `scalar_bytes`
// each: a column and 64 more (an AVX-512 load, which covers an array of one
// row).
std::size_t slack_bytes(Eigen::Index rows, std::size_t scalar_bytes);

// For tests: on, every operand allocated from then on is placed so that its
// slack ends where an unmapped page begins, so a read past the slack ends
// the process. Off (the default), operands come from the heap.
void place_operands_before_unmapped_pages_for_tests(bool on);

namespace operand_memory {
// `bytes` followed by `slack` readable bytes; `placed` tells release() how
// it was allocated.
void* allocate(std::size_t bytes, std::size_t slack, bool& placed);
void release(void* data, std::size_t bytes, std::size_t slack, bool placed) noexcept;
}  // namespace operand_memory

// A column-major matrix (or, of one column, an array) of Scalar whose
// leading dimension is its rows, with slack_bytes() after its storage. The
// elements of a new operand of a given shape are not initialised.
template <class Scalar>
class Operand {
 public:
  using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

  Operand() : Operand(0, 0) {}
  Operand(Eigen::Index rows, Eigen::Index cols) : m_rows(rows), m_cols(cols) {
    m_data = static_cast<Scalar*>(operand_memory::allocate(bytes(), slack(), m_placed));
  }
  // A copy of `elements`, evaluated into the operand's storage.
  template <class Elements>
  Operand(const Eigen::MatrixBase<Elements>& elements) : Operand(elements.rows(), elements.cols()) {
    matrix() = elements;
  }
  Operand(const Operand& other) : Operand(other.matrix()) {}
  // A work array of `count` elements or more that a routine lays out in
  // columns of `ld`: the slack is one such column.
  static Operand work(Eigen::Index count, Eigen::Index ld) {
    ld = std::max<Eigen::Index>(ld, 1);
    return Operand(ld, std::max<Eigen::Index>(1, (count + ld - 1) / ld));
  }
  Operand(Operand&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_rows(std::exchange(other.m_rows, 0)),
        m_cols(std::exchange(other.m_cols, 0)),
        m_placed(other.m_placed) {}
  Operand& operator=(Operand other) noexcept {
    swap(other);
    return *this;
  }
  // Takes the shape of `elements`.
  template <class Elements>
  Operand& operator=(const Eigen::MatrixBase<Elements>& elements) {
    if (elements.rows() != m_rows || elements.cols() != m_cols) {
      Operand(elements).swap(*this);
      return *this;
    }
    matrix() = elements;
    return *this;
  }
  ~Operand() {
    if (m_data != nullptr) operand_memory::release(m_data, bytes(), slack(), m_placed);
  }

  void swap(Operand& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_rows, other.m_rows);
    std::swap(m_cols, other.m_cols);
    std::swap(m_placed, other.m_placed);
  }

  Scalar* data() { return m_data; }
  const Scalar* data() const { return m_data; }
  Eigen::Index rows() const { return m_rows; }
  Eigen::Index cols() const { return m_cols; }
  Eigen::Index size() const { return m_rows * m_cols; }
  Scalar& operator()(Eigen::Index row, Eigen::Index col) { return m_data[row + col * m_rows]; }
  const Scalar& operator()(Eigen::Index row, Eigen::Index col) const { return m_data[row + col * m_rows]; }

  Eigen::Map<Matrix> matrix() { return {m_data, m_rows, m_cols}; }
  Eigen::Map<const Matrix> matrix() const { return {m_data, m_rows, m_cols}; }
  // Every element, column after column.
  Eigen::Map<Vector> vector() { return {m_data, size()}; }
  Eigen::Map<const Vector> vector() const { return {m_data, size()}; }

 private:
  std::size_t bytes() const { return std::size_t(m_rows) * std::size_t(m_cols) * sizeof(Scalar); }
  std::size_t slack() const { return slack_bytes(m_rows, sizeof(Scalar)); }

  Scalar* m_data = nullptr;
  Eigen::Index m_rows = 0, m_cols = 0;
  bool m_placed = false;
};

}  // namespace Utils::lapack
