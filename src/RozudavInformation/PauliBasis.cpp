// Pauli-basis changes applied one base-4 digit at a time: B_n is the n-fold
// Kronecker power of B_1 once the flattened index p = row*2^n + column is
// read as the interleaved digits q = sum_j (2*row_j + column_j) 4^j, so
// B_n m B_n^dagger costs O(n 16^n) instead of two dense products.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "RozudavInformation/RozudavChannel.h"
#include "Utils/internal/MeasuredMatrix.h"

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
// Which index of m a digit belongs to: T m mixes rows, m T^dagger columns
// (with conj(T)). Conjugation commutes exactly with sums and differences,
// so the columns' results are those of the rows' on the adjoint, bit for bit.
enum class Side { rows, columns };

// The four entries of one group, at p[0][i], ..., p[3][i].
template <Basis B, Side S>
inline void digit_butterfly(Complex* const (&p)[4], uint64_t i) {
  const Complex a0 = p[0][i], a1 = p[1][i], a2 = p[2][i], a3 = p[3][i];
  p[0][i] = a0 + a3;
  p[3][i] = a0 - a3;
  // Rows X and Y of B_1 are (0, 1, 1, 0) and (0, -i, i, 0), of its adjoint
  // (0, 1, i, 0) and (0, 1, -i, 0); i a = (-im, re).
  const double x1 = a1.real(), y1 = a1.imag(), x2 = a2.real(), y2 = a2.imag();
  if constexpr (B == Basis::forward) {
    p[1][i] = a1 + a2;
    p[2][i] = S == Side::rows ? Complex(y1 - y2, x2 - x1) : Complex(y2 - y1, x1 - x2);
  } else {
    const Complex plus_i(x1 - y2, y1 + x2), minus_i(x1 + y2, y1 - x2);
    p[1][i] = S == Side::rows ? plus_i : minus_i;
    p[2][i] = S == Side::rows ? minus_i : plus_i;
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
// (B_1 or its adjoint): a column at a time, all digits while it is in cache.
template <Basis B>
void transform_row_digits(Dense& m) {
  const uint64_t rows = uint64_t(m.rows());
  Complex* data = m.data();
  parallel::for_range(uint64_t(m.cols()), parallel::full_team(uint64_t(m.size())),
                      [&](uint64_t first, uint64_t last, int) {
                        for (uint64_t c = first; c < last; ++c) {
                          cancellation::checkpoint();
                          Complex* col = data + c * rows;
                          for (uint64_t stride = 1; stride < rows; stride *= 4)
                            for (uint64_t high = 0; high < rows; high += 4 * stride) {
                              Complex* const p[4] = {col + high, col + high + stride, col + high + 2 * stride,
                                                     col + high + 3 * stride};
                              for (uint64_t r = 0; r < stride; ++r) digit_butterfly<B, Side::rows>(p, r);
                            }
                        }
                      });
}

// Rows per block of the column transform: a block of a 4^5-column matrix
// (512 KB) stays in a core's cache through all digits.
constexpr uint64_t kBlockEntries = uint64_t(1) << 15, kLeastBlockRows = 8;

// m <- m (T^(x)n)^dagger: a block of rows at a time, all digits while it is
// in cache; the rows run along each column, where the entries lie in turn.
template <Basis B>
void transform_column_digits(Dense& m) {
  const uint64_t rows = uint64_t(m.rows()), cols = uint64_t(m.cols());
  const uint64_t block = std::max(kLeastBlockRows, kBlockEntries / std::max<uint64_t>(1, cols));
  const uint64_t blocks = (rows + block - 1) / block;
  Complex* data = m.data();
  parallel::for_range(blocks, parallel::full_team(uint64_t(m.size())), [&](uint64_t first, uint64_t last, int) {
    for (uint64_t k = first; k < last; ++k) {
      cancellation::checkpoint();
      const uint64_t top = k * block, height = std::min(block, rows - top);
      for (uint64_t stride = 1; stride < cols; stride *= 4)
        for (uint64_t high = 0; high < cols; high += 4 * stride)
          for (uint64_t c = high; c < high + stride; ++c) {
            Complex* const p[4] = {data + c * rows + top, data + (c + stride) * rows + top,
                                   data + (c + 2 * stride) * rows + top, data + (c + 3 * stride) * rows + top};
            for (uint64_t r = 0; r < height; ++r) digit_butterfly<B, Side::columns>(p, r);
          }
    }
  });
}

// T^(x)n m (T^(x)n)^dagger, in place.
template <Basis B>
Dense transform_both_sides(Dense m) {
  transform_row_digits<B>(m);
  transform_column_digits<B>(m);
  return m;
}

size_t pauli_side(size_t n) {
  if (n == 0 || n > 15)
    throw std::invalid_argument("Pauli-basis transforms need 1 to 15 qubits, not " + std::to_string(n));
  return size_t{1} << (2 * n);
}

// A side x side matrix whose elements the caller writes, asked of the
// memory account first (measured_matrix).
Dense measured_side(size_t side, const char* what) {
  return measured_matrix(Eigen::Index(side), Eigen::Index(side), [&] {
    return std::string(what) + " of " + std::to_string(side) + " x " + std::to_string(side) + " elements";
  });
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
  Dense permuted = measured_side(side, "to_pauli: the channel's matrix in the Pauli basis");
  for (size_t c = 0; c < side; ++c) {
    cancellation::checkpoint();
    for (size_t r = 0; r < side; ++r)
      permuted(Eigen::Index(q[r]), Eigen::Index(q[c])) = m.dense()(Eigen::Index(r), Eigen::Index(c));
  }
  Dense result = transform_both_sides<Basis::forward>(std::move(permuted));
  result *= Complex(1.0 / std::pow(2.0, double(n)), 0);
  return Matrix<Complex>(std::move(result), UNCLASSIFIED);
}

Matrix<Complex> from_pauli(size_t n, const Matrix<Complex>& m) {
  const size_t side = pauli_side(n);
  if (m.row_total() != side || m.col_total() != side) throw std::runtime_error(kProductMismatch);
  Dense copy = measured_side(side, "from_pauli: a copy of the channel's matrix");
  copy = m.dense();
  const Dense rotated = transform_both_sides<Basis::adjoint>(std::move(copy));
  const std::vector<size_t> q = interleaved_positions(n);
  const double scale = 1.0 / std::pow(2.0, double(n));
  Dense result = measured_side(side, "from_pauli: the channel's matrix out of the Pauli basis");
  for (size_t c = 0; c < side; ++c) {
    cancellation::checkpoint();
    for (size_t r = 0; r < side; ++r)
      result(Eigen::Index(r), Eigen::Index(c)) = rotated(Eigen::Index(q[r]), Eigen::Index(q[c])) * scale;
  }
  return Matrix<Complex>(std::move(result), UNCLASSIFIED);
}

}  // namespace Korvo3::RozudavInformation
