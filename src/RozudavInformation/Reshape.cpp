/*
 * Translates positions between two shapes that hold the same number of elements, and rearranges
 * whole matrices. Reshape answers one position at a time: a destination multi-index becomes a flat
 * index, which is then split over the source sizes by stored strides. Reshuffle reads a matrix's
 * row-major flat index as four nested digits and writes each element where the reordered digits
 * point. Both constructors refuse differing totals, and the later divisions rely on that.
 */
#include "RozudavInformation/Reshape.h"

#include <stdexcept>
#include <string>

#include "Core/Cancellation.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation {
namespace {

const char* const kTotalsDiffer =
    "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters are "
    "incorrect. > src_total must equal dst_total}";

size_t product(const std::vector<size_t>& sizes) {
  size_t total = 1;
  for (size_t size : sizes) total *= size;
  return total;
}

// The last index runs fastest: sizes {2, 3, 4} give strides {12, 4, 1}.
std::vector<size_t> row_major_strides(const std::vector<size_t>& sizes) {
  std::vector<size_t> strides(sizes.size());
  size_t stride = 1;
  for (size_t k = sizes.size(); k-- > 0;) {
    strides[k] = stride;
    stride *= sizes[k];
  }
  return strides;
}

}  // namespace

Reshape::Reshape(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes) {
  if (product(src_sizes) != product(dst_sizes)) throw std::runtime_error(kTotalsDiffer);
  m_src_strides = row_major_strides(src_sizes);
  m_dst_strides = row_major_strides(dst_sizes);
  m_src_sizes = std::move(src_sizes);
  m_dst_sizes = std::move(dst_sizes);
}

std::vector<size_t> Reshape::get_src_idxs(std::vector<size_t> dst_idxs, Order order) const {
  if (dst_idxs.size() != m_dst_sizes.size())
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape >get_src_idxs }, {Problem: The input "
        "parameters are incorrect. > dst_idxs.size() must equal m_dst_sizes.size()}");
  for (size_t k = 0; k < dst_idxs.size(); ++k)
    if (dst_idxs[k] >= m_dst_sizes[k])
      throw std::runtime_error(
          "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape >get_src_idxs }, {Problem: The input "
          "parameters are incorrect. > dst_idxs[" +
          std::to_string(k) + "] must be below m_dst_sizes[" + std::to_string(k) + "]}");
  // Source sizes {4, 4}, destination sizes {2, 2, 2, 2}, dst_idxs {1, 0, 1, 1}: row-major gives 8
  // + 2 + 1 = 11, hence source {2, 3}; the other order, first index fastest, gives 1 + 4 + 8 = 13,
  // hence {3, 1}.
  size_t linear = 0;
  if (order == ROW_MAJOR) {
    for (size_t k = 0; k < dst_idxs.size(); ++k) linear += dst_idxs[k] * m_dst_strides[k];
  } else {
    for (size_t k = dst_idxs.size(); k-- > 0;) linear = linear * m_dst_sizes[k] + dst_idxs[k];
  }
  // No stride is 0 here: a source size of 0 makes both totals 0, so some destination size is 0 too
  // and the range check has already thrown.
  std::vector<size_t> src(m_src_sizes.size());
  for (size_t k = 0; k < src.size(); ++k) {
    src[k] = linear / m_src_strides[k];
    linear %= m_src_strides[k];
  }
  return src;
}

Reshuffle::Reshuffle(size_t p1, size_t p2, size_t p3, size_t p4, size_t p5, size_t p6)
    : m_p2(p2), m_p3(p3), m_p4(p4), m_p5(p5), m_p6(p6) {
  if (p1 * p2 != p3 * p4 * p5 * p6) throw std::runtime_error(kTotalsDiffer);
}

Eigen::MatrixXcd Reshuffle::apply(const Eigen::MatrixXcd& m) const {
  // Positions outside m read as 0, so a matrix smaller than p1 x p2 counts as padded with zeros.
  const auto read = [&](size_t e) -> std::complex<double> {
    const size_t r = e / m_p2, c = e % m_p2;
    if (r >= size_t(m.rows()) || c >= size_t(m.cols())) return 0;
    return m(Eigen::Index(r), Eigen::Index(c));
  };
  const auto subject = [&] {
    return "Reshuffle: a matrix of " + std::to_string(m_p4 * m_p6) + " x " + std::to_string(m_p3 * m_p5) +
           " elements";
  };
  Eigen::MatrixXcd result = measured_matrix(Eigen::Index(m_p4 * m_p6), Eigen::Index(m_p3 * m_p5), subject);
  // Element with flat row-major index e = ((b0*p4 + b1)*p5 + b2)*p6 + b3
  // lands at (b3*p4 + b1, b2*p3 + b0).
  // A channel conversion reshuffles matrices of 16^n elements (2^28 at seven
  // qubits): a cancelled call ends between two columns of the result.
  for (size_t b2 = 0; b2 < m_p5; ++b2)
    for (size_t b0 = 0; b0 < m_p3; ++b0) {
      cancellation::checkpoint();
      // With p2 = 4 and p3 to p6 all 2, e = 1 has b3 = 1 and the other digits 0: element (0, 1) of
      // m lands at (2, 0).
      for (size_t b3 = 0; b3 < m_p6; ++b3)
        for (size_t b1 = 0; b1 < m_p4; ++b1)
          result(Eigen::Index(b3 * m_p4 + b1), Eigen::Index(b2 * m_p3 + b0)) =
              read(((b0 * m_p4 + b1) * m_p5 + b2) * m_p6 + b3);
    }
  return result;
}

Matrix<std::complex<double>> Reshuffle::operator()(const Matrix<std::complex<double>>& m) const {
  return Matrix<std::complex<double>>(apply(m.dense()), UNCLASSIFIED);
}

}  // namespace Korvo3::RozudavInformation
