#include <algorithm>
#include <cmath>

#include <Eigen/QR>
#include <Eigen/SVD>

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
  const Eigen::MatrixXcd U00 = U.topLeftCorner(h, h), U01 = U.topRightCorner(h, h);
  const Eigen::MatrixXcd U10 = U.bottomLeftCorner(h, h), U11 = U.bottomRightCorner(h, h);

  Eigen::BDCSVD<Eigen::MatrixXcd> svd(U00, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Utils::require_decomposed(svd.info(), "QSDecomposition::_cosine_sine_decomposition: the singular value decomposition",
                            h, h, "upper-left block");
  L0 = svd.matrixU().rowwise().reverse();
  const Eigen::MatrixXcd Q = svd.matrixV().rowwise().reverse();
  const Eigen::VectorXd singular = svd.singularValues().reverse();
  const Eigen::MatrixXd C = singular.asDiagonal();
  R0 = Q.adjoint();

  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(U10 * Q);
  Utils::require_finite_factors(qr.matrixQR().allFinite() && qr.hCoeffs().allFinite(),
                                "QSDecomposition::_cosine_sine_decomposition: the QR decomposition", h, h,
                                "lower-left block turned by the right singular vectors");
  L1 = qr.householderQ();
  Eigen::MatrixXcd T = qr.matrixQR().triangularView<Eigen::Upper>();
  if ((T.imag().array().abs() > 1e-12).any()) {
    for (Eigen::Index i = 0; i < h; ++i) {
      const double modulus = std::abs(T(i, i));
      if (modulus > 1e-11) {
        L1.col(i) *= T(i, i) / modulus;
        T(i, i) = modulus;
      }
    }
  }
  Eigen::MatrixXd S = T.real();
  for (Eigen::Index i = 0; i < h; ++i)
    if (S(i, i) < 0) {
      S(i, i) = -S(i, i);
      L1.col(i) = -L1.col(i);
    }

  R1 = Eigen::MatrixXcd::Zero(h, h);
  const Eigen::MatrixXcd from_upper = L0.adjoint() * U01;
  const Eigen::MatrixXcd from_lower = L1.adjoint() * U11;
  for (Eigen::Index i = 0; i < h; ++i) {
    if (S(i, i) > C(i, i)) R1.row(i) = -from_upper.row(i) / S(i, i);
    else R1.row(i) = from_lower.row(i) / C(i, i);
  }
  for (Eigen::Index i = 0; i < h; ++i) theta.push_back(std::atan2(S(i, i), C(i, i)));

  Eigen::MatrixXcd rebuilt(2 * h, 2 * h);
  rebuilt << L0 * C * R0, -L0 * S * R1, L1 * S * R0, L1 * C * R1;
  if (!Utils::is_approx(rebuilt, U, 0.01)) throw_runtime_error(__FILE__, 433, "_cosine_sine_decomposition", "csd fail!");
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
