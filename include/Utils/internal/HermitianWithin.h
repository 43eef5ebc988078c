#pragma once
// Whether a square matrix equals its conjugate transpose to a tolerance,
// part by part.

#include <cmath>
#include <complex>

#include "Core/Cancellation.h"
#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

// Every real and imaginary part of `matrix` is within `limit` of the same
// part of its mirrored conjugate; false where a part is NaN. A cancellable
// call ends between two columns (a side of 8192 takes seconds).
template <class Dense>
bool hermitian_within(const Dense& matrix, double limit) {
  for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
    Korvo3::cancellation::checkpoint();
    for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
      const auto gap = matrix(i, j) - std::conj(matrix(j, i));
      if (!(std::abs(gap.real()) < limit && std::abs(gap.imag()) < limit)) return false;
    }
  }
  return true;
}

}  // namespace Utils
