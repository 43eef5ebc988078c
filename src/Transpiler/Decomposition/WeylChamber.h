#pragma once
// Steps shared by the Weyl decomposition and the coordinate-only shortcut of
// the basis decomposer, so both land on the same chamber point.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "Transpiler/Decomposition/EulerAngles.h"

namespace Korvo3::weyl_chamber {

// Half-angles d_k = -arg(lambda_k)/2 of the four eigenvalues, the last one
// replaced so that the four sum to zero.
inline std::array<double, 4> half_angles(const std::array<std::complex<double>, 4>& eigenvalues) {
  std::array<double, 4> d;
  for (int k = 0; k < 4; ++k) d[k] = -std::arg(eigenvalues[k]) / 2;
  d[3] = -(d[0] + d[1] + d[2]);
  return d;
}

// The coordinate candidates (d_k + d_3)/2 reduced into [0, 2 pi).
inline std::array<double, 3> candidates(const std::array<double, 4>& d) {
  std::array<double, 3> cs;
  for (int k = 0; k < 3; ++k) cs[k] = mod((d[k] + d[3]) / 2, 6.283185307179586);
  return cs;
}

// The permutation (order[1], order[2], order[0]) of the candidates sorted by
// their distance from the nearest multiple of pi/2, ties in index order.
inline std::array<int, 3> permutation(const std::array<double, 3>& cs) {
  constexpr double kHalfPi = M_PI / 2;
  std::array<double, 3> folded;
  for (int k = 0; k < 3; ++k) {
    const double f = std::fmod(cs[k], kHalfPi);
    folded[k] = std::min(kHalfPi - f, f);
  }
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return folded[x] < folded[y]; });
  return {order[1], order[2], order[0]};
}

}  // namespace Korvo3::weyl_chamber
