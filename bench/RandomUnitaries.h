#pragma once
// Random unitaries for the benchmarks' circuits. Includes Eigen.

#include <cmath>
#include <random>

#include <Eigen/Dense>

namespace bench_unitaries {

// A Haar-random unitary: the Q of a Gaussian matrix's QR, its columns turned
// by the phases of R's diagonal.
inline Eigen::MatrixXcd haar_unitary(Eigen::Index side, std::mt19937_64& engine) {
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd g(side, side);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = {normal(engine), normal(engine)};
  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(g);
  Eigen::MatrixXcd q = qr.householderQ();
  for (Eigen::Index i = 0; i < side; ++i) q.col(i) *= qr.matrixQR()(i, i) / std::abs(qr.matrixQR()(i, i));
  return q;
}

// a (x) b of two 2 x 2 matrices.
inline Eigen::MatrixXcd kron(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  Eigen::MatrixXcd r(4, 4);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r.block(2 * i, 2 * j, 2, 2) = a(i, j) * b;
  return r;
}

}  // namespace bench_unitaries
