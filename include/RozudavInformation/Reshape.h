#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"

namespace Korvo3::RozudavInformation {

// Maps a multi-index over the destination axes to the multi-index over the
// source axes with the same linear position (source always row-major).
class Reshape {
 public:
  // 0 row-major (last axis fastest); any other value column-major.
  enum Order : int { ROW_MAJOR = 0, COLUMN_MAJOR = 1 };

  Reshape(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes);
  std::vector<size_t> get_src_idxs(std::vector<size_t> dst_idxs, Order order = ROW_MAJOR) const;

 private:
  std::vector<size_t> m_src_sizes;
  std::vector<size_t> m_dst_sizes;
  std::vector<size_t> m_src_strides;
  std::vector<size_t> m_dst_strides;
};

// Reads a p1 x p2 matrix as four axes (p3, p4, p5, p6), exchanges the first
// and the last axis and reads it back as a (p4*p6) x (p3*p5) matrix.
class Reshuffle {
 public:
  Reshuffle(size_t p1, size_t p2, size_t p3, size_t p4, size_t p5, size_t p6);
  Matrix<std::complex<double>> operator()(const Matrix<std::complex<double>>& m) const;
  Eigen::MatrixXcd apply(const Eigen::MatrixXcd& m) const;

 private:
  size_t m_p2, m_p3, m_p4, m_p5, m_p6;
};

}  // namespace Korvo3::RozudavInformation
