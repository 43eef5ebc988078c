// Pauli-basis changes applied one base-4 digit at a time: B_n is the n-fold
// Kronecker power of B_1 once the flattened index p = row*2^n + column is
// read as the interleaved digits q = sum_j (2*row_j + column_j) 4^j, so
// B_n m B_n^dagger costs O(n 16^n) instead of two dense products.

#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {
namespace {

using Complex = std::complex<double>;
using Dense = Eigen::MatrixXcd;

// The one-qubit basis B_1 (rows I, X, Y, Z flattened row-major) or its
// adjoint on a digit. Their entries are 0, +-1 and +-i, so each output is a
// sum or difference of two inputs, one of them turned by i: the additions
// below are exactly what the 4 x 4 complex products give (their other terms
// are exact zeros), at one complex addition per entry instead of four
// complex multiply-adds.
enum class Basis { forward, adjoint };

// i * a, exactly: (-im, re).
inline Complex times_i(const Complex& a) { return {-a.imag(), a.real()}; }

template <Basis B>
inline void digit_butterfly(Complex* col, uint64_t r, uint64_t stride) {
  const Complex a0 = col[r], a1 = col[r + stride], a2 = col[r + 2 * stride], a3 = col[r + 3 * stride];
  col[r] = a0 + a3;
  col[r + 3 * stride] = a0 - a3;
  if constexpr (B == Basis::forward) {
    // X: a1 + a2; Y: -i a1 + i a2.
    col[r + stride] = a1 + a2;
    col[r + 2 * stride] = Complex(a1.imag() - a2.imag(), a2.real() - a1.real());
  } else {
    // Rows (0, 1, i, 0) and (0, 1, -i, 0).
    col[r + stride] = a1 + times_i(a2);
    col[r + 2 * stride] = Complex(a1.real() + a2.imag(), a1.imag() - a2.real());
  }
}

std::vector<size_t> interleaved_positions(size_t n) {
  const size_t side = size_t{1} << n, total = side * side;
  std::vector<size_t> position(total);
  for (size_t p = 0; p < total; ++p) {
    const size_t row = p / side, col = p % side;
    size_t q = 0;
    for (size_t j = 0; j < n; ++j) q |= ((((row >> j) & 1u) << 1) | ((col >> j) & 1u)) << (2 * j);
    position[p] = q;
  }
  return position;
}

// m <- T^(x)n m, digit j of the row index (weight 4^j) transformed by T
// (B_1 or its adjoint).
template <Basis B>
void transform_row_digits(Dense& m, size_t n) {
  const uint64_t rows = uint64_t(m.rows());
  Complex* data = m.data();
  parallel::for_range(uint64_t(m.cols()), parallel::full_team(uint64_t(m.size())),
                      [&](uint64_t first, uint64_t last, int) {
                        for (uint64_t c = first; c < last; ++c) {
                          cancellation::checkpoint();
                          Complex* col = data + c * rows;
                          for (size_t j = 0, stride = 1; j < n; ++j, stride *= 4)
                            for (uint64_t high = 0; high < rows; high += 4 * stride)
                              for (uint64_t r = high; r < high + stride; ++r) digit_butterfly<B>(col, r, stride);
                        }
                      });
}

// T^(x)n m (T^(x)n)^dagger
template <Basis B>
Dense transform_both_sides(Dense m, size_t n) {
  // In place: the matrix is square, so at most one 4^n x 4^n copy is alive.
  transform_row_digits<B>(m, n);
  m.adjointInPlace();
  transform_row_digits<B>(m, n);
  m.adjointInPlace();
  return m;
}

size_t pauli_side(size_t n) {
  if (n == 0 || n > 15)
    throw std::invalid_argument("Pauli-basis transforms need 1 to 15 qubits, not " + std::to_string(n));
  return size_t{1} << (2 * n);
}

const char* const kProductMismatch =
    "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
    "\n\t<Problem>Here,col_total() != other.row_total()\n";

}  // namespace

Matrix<Complex> to_pauli(size_t n, const Matrix<Complex>& m) {
  const size_t side = pauli_side(n);
  if (m.row_total() != side)
    throw std::runtime_error(
        "\nError: \t<Code Pos> : RozudavChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n");
  if (m.col_total() != side) throw std::runtime_error(kProductMismatch);
  const std::vector<size_t> q = interleaved_positions(n);
  Dense permuted(static_cast<Eigen::Index>(side), static_cast<Eigen::Index>(side));
  for (size_t c = 0; c < side; ++c) {
    cancellation::checkpoint();
    for (size_t r = 0; r < side; ++r)
      permuted(Eigen::Index(q[r]), Eigen::Index(q[c])) = m.dense()(Eigen::Index(r), Eigen::Index(c));
  }
  Dense result = transform_both_sides<Basis::forward>(std::move(permuted), n);
  result *= Complex(1.0 / std::pow(2.0, double(n)), 0);
  return Matrix<Complex>(std::move(result), UNCLASSIFIED);
}

Matrix<Complex> from_pauli(size_t n, const Matrix<Complex>& m) {
  const size_t side = pauli_side(n);
  if (m.row_total() != side || m.col_total() != side) throw std::runtime_error(kProductMismatch);
  const Dense rotated = transform_both_sides<Basis::adjoint>(m.dense(), n);
  const std::vector<size_t> q = interleaved_positions(n);
  const double scale = 1.0 / std::pow(2.0, double(n));
  Dense result(static_cast<Eigen::Index>(side), static_cast<Eigen::Index>(side));
  for (size_t c = 0; c < side; ++c) {
    cancellation::checkpoint();
    for (size_t r = 0; r < side; ++r)
      result(Eigen::Index(r), Eigen::Index(c)) = rotated(Eigen::Index(q[r]), Eigen::Index(q[c])) * scale;
  }
  return Matrix<Complex>(std::move(result), UNCLASSIFIED);
}

}  // namespace Korvo3::RozudavInformation
