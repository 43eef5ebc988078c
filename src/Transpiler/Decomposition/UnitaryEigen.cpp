#include "Transpiler/Decomposition/internal/UnitaryEigen.h"

#include <cmath>
#include <complex>

#include <Eigen/Eigenvalues>

namespace Korvo3::synthesis {
namespace {

using cd = std::complex<double>;

// Mirrored about this phase, no two of the phases of structured gates (whole
// multiples of pi/8) meet.
constexpr double kMirror = 0.7;
// Hermitian eigenvalues closer than this are taken as one cluster: outside a
// cluster an eigenvector is off by at most rounding over this gap.
constexpr double kClusterGap = 1e-3;
// What the decomposition may miss X by, entry by entry.
constexpr double kResidual = 1e-11;

}  // namespace

bool unitary_eigen(const Eigen::MatrixXcd& X, Eigen::MatrixXcd& vectors, Eigen::VectorXcd& values) {
  const Eigen::Index m = X.rows();
  const cd turn = std::polar(1.0, -kMirror);
  const Eigen::MatrixXcd turned = turn * X;
  const Eigen::MatrixXcd hermitian = 0.5 * (turned + turned.adjoint());
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(hermitian);
  if (solver.info() != Eigen::Success) return false;
  vectors = solver.eigenvectors();
  const Eigen::VectorXd& cosines = solver.eigenvalues();
  Eigen::MatrixXcd XV = X * vectors;
  values.resize(m);
  for (Eigen::Index j = 0; j < m; ++j) values(j) = vectors.col(j).dot(XV.col(j));
  for (Eigen::Index begin = 0; begin < m;) {
    Eigen::Index end = begin + 1;
    while (end < m && cosines(end) - cosines(end - 1) < kClusterGap) ++end;
    const Eigen::Index size = end - begin;
    if (size > 1) {
      const Eigen::MatrixXcd block = vectors.middleCols(begin, size).adjoint() * XV.middleCols(begin, size);
      Eigen::ComplexSchur<Eigen::MatrixXcd> schur(block, true);
      if (schur.info() != Eigen::Success) return false;
      vectors.middleCols(begin, size) = vectors.middleCols(begin, size) * schur.matrixU();
      XV.middleCols(begin, size) = XV.middleCols(begin, size) * schur.matrixU();
      values.segment(begin, size) = schur.matrixT().diagonal();
    }
    begin = end;
  }
  for (Eigen::Index j = 0; j < m; ++j) {
    const double modulus = std::abs(values(j));
    if (!(modulus > 0.5)) return false;
    values(j) /= modulus;
  }
  XV -= vectors * values.asDiagonal();
  return XV.allFinite() && XV.cwiseAbs2().maxCoeff() <= kResidual * kResidual;
}

}  // namespace Korvo3::synthesis
