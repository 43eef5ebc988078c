#include <algorithm>
#include <cmath>

#include <Eigen/QR>
#include <Eigen/Eigenvalues>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Utils/UniformlyControlledGates.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {

void QSDecomposition::_cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0,
                                                 Eigen::MatrixXcd& L1, std::vector<double>& theta,
                                                 Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1) {
  const parallel::ProductTeam team;
  const Eigen::Index h = U.rows() / 2;
  const auto U00 = U.topLeftCorner(h, h), U01 = U.topRightCorner(h, h);
  const auto U10 = U.bottomLeftCorner(h, h), U11 = U.bottomRightCorner(h, h);

  // The right factor R0 = Q† diagonalises U00† U00 - U10† U10 = R0† (C² - S²) R0,
  // whose eigenvalues spread over [-1, 1] evenly however small C or S gets:
  // the columns of U00 Q and U10 Q are orthogonal, of lengths C and S. Their
  // QR decompositions, each taken longest column first so that the shortest
  // (which only rounding directs) come last, give L0 and L1.
  const Eigen::MatrixXcd gram = U00.adjoint() * U00 - U10.adjoint() * U10;
  // A NaN or an overflow is refused before the solver, which would only fail to converge.
  const bool finite = gram.allFinite();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> eigen;
  if (finite) eigen.compute(gram);
  Utils::require_decomposed(finite ? eigen.info() : Eigen::InvalidInput, "QSDecomposition::_cosine_sine_decomposition: the eigen decomposition", h,
                            h, "difference of the left blocks' Gram matrices");
  const Eigen::MatrixXcd& Q = eigen.eigenvectors();  // C ascending
  R0 = Q.adjoint();
  Eigen::VectorXd cosines(h), sines(h);
  const auto orthonormal_columns = [&](const Eigen::MatrixXcd& columns, Eigen::VectorXd& lengths, const char* block) {
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(columns);
    Utils::require_finite_factors(qr.matrixQR().allFinite() && qr.hCoeffs().allFinite(),
                                  "QSDecomposition::_cosine_sine_decomposition: the QR decomposition", h, h, block);
    Eigen::MatrixXcd out = qr.householderQ();
    for (Eigen::Index i = 0; i < h; ++i) {
      const std::complex<double> diagonal = qr.matrixQR()(i, i);
      lengths(i) = std::abs(diagonal);
      if (lengths(i) > 1e-11) out.col(i) *= diagonal / lengths(i);
    }
    return out;
  };
  Eigen::VectorXd reversed(h);
  L0 = orthonormal_columns((U00 * Q).rowwise().reverse(), reversed, "upper-left block turned by the right factor")
           .rowwise()
           .reverse();
  cosines = reversed.reverse();
  L1 = orthonormal_columns(U10 * Q, sines, "lower-left block turned by the right factor");
  R1 = Eigen::MatrixXcd::Zero(h, h);
  const Eigen::MatrixXcd from_upper = L0.adjoint() * U01;
  const Eigen::MatrixXcd from_lower = L1.adjoint() * U11;
  for (Eigen::Index i = 0; i < h; ++i) {
    if (sines(i) > cosines(i)) R1.row(i) = -from_upper.row(i) / sines(i);
    else R1.row(i) = from_lower.row(i) / cosines(i);
  }
  for (Eigen::Index i = 0; i < h; ++i) theta.push_back(std::atan2(sines(i), cosines(i)));

  // The factors are checked on a fixed vector of unit entries, in products
  // of a matrix and a vector: a factor off by 0.01 shows there, for a sixth
  // of the split's products that the rebuilt matrix took.
  Eigen::VectorXcd probe(2 * h);
  for (Eigen::Index i = 0; i < 2 * h; ++i) probe(i) = std::polar(1.0, 0.7 * double(i * i + i));
  const Eigen::VectorXcd right_upper = R0 * probe.head(h), right_lower = R1 * probe.tail(h);
  Eigen::VectorXcd rebuilt(2 * h);
  // Scaled entry by entry: a dense diagonal's product differs only in the
  // signs of zeros, which no modulus below sees.
  const auto C = cosines.asDiagonal();
  const auto S = sines.asDiagonal();
  rebuilt << L0 * (C * right_upper - S * right_lower), L1 * (S * right_upper + C * right_lower);
  if (!Utils::is_approx(rebuilt, U * probe, 0.01)) throw_runtime_error(__FILE__, 433, "_cosine_sine_decomposition", "csd fail!");
}

QCircuit QSDecomposition::_cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits) {
  if (blocks.empty()) throw std::invalid_argument("_cs_demultiplex: the block list is empty");
  std::vector<Eigen::MatrixXcd> right, left;
  std::vector<double> angles;
  for (const auto& block : blocks) {
    const Eigen::Index h = block.rows() / 2;
    Eigen::MatrixXcd L0(h, h), L1(h, h), R0(h, h), R1(h, h);
    std::vector<double> theta;
    _cosine_sine_decomposition(block, L0, L1, theta, R0, R1);
    right.push_back(std::move(R0));
    right.push_back(std::move(R1));
    for (double angle : theta) angles.push_back(2 * angle);
    left.push_back(std::move(L0));
    left.push_back(std::move(L1));
  }
  QCircuit circuit;
  circuit << _demultiplex(right, qubits);
  const auto r = static_cast<size_t>(std::log2(static_cast<double>(right.size())));
  const size_t target = qubits[qubits.size() - r];
  std::vector<size_t> controls = qubits;
  controls.erase(std::find(controls.begin(), controls.end(), target));
  circuit << ucry_decomposition(std::move(controls), target, std::move(angles));
  circuit << _demultiplex(left, qubits);
  return circuit;
}

}  // namespace Korvo3
