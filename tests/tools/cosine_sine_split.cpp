// Test helper for the Python suite: reads h and a 2h x 2h complex matrix
// (row by row, real and imaginary part of each entry) from standard input and
// writes the cosine-sine split L0, L1, the angles, R0 and R1 in the same form.
// A failed split prints its error text and exits with status 1.

#include <cstdio>
#include <exception>
#include <iostream>

#include "Transpiler/Decomposition/QSDecomposition.h"

namespace {

void write(const Eigen::MatrixXcd& m) {
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) std::printf("%.17g %.17g\n", m(r, c).real(), m(r, c).imag());
}

}  // namespace

int main() {
  long h = 0;
  if (!(std::cin >> h) || h < 1 || h > 4096) {
    std::cerr << "expected a half size between 1 and 4096\n";
    return 2;
  }
  Eigen::MatrixXcd u(2 * h, 2 * h);
  for (Eigen::Index r = 0; r < u.rows(); ++r)
    for (Eigen::Index c = 0; c < u.cols(); ++c) {
      double re = 0, im = 0;
      if (!(std::cin >> re >> im)) {
        std::cerr << "too few matrix entries\n";
        return 2;
      }
      u(r, c) = {re, im};
    }
  try {
    Korvo3::QSDecomposition qsd;
    Eigen::MatrixXcd L0, L1, R0, R1;
    std::vector<double> theta;
    qsd._cosine_sine_decomposition(u, L0, L1, theta, R0, R1);
    write(L0);
    write(L1);
    for (double t : theta) std::printf("%.17g\n", t);
    write(R0);
    write(R1);
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 0;
}
