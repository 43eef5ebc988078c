#include <cmath>
#include <complex>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

// The same bound the system uses for oracle matrices built from gate blocks.
constexpr double kUnitarityTolerance = 1e-6;

}  // namespace

QGate QGate::power(double exponent) const {
  if (!std::isfinite(exponent))
    throw std::invalid_argument(fmt::format("QGate::power: gate {} given the exponent {}, not a finite number", m_name, exponent));
  if (m_target_qubits.size() != 1) return *this;
  const Eigen::MatrixXcd bare = matrix_not_expanded();
  if (bare.rows() != 2 || bare.cols() != 2)
    throw std::invalid_argument(fmt::format("QGate::power: gate {} on one target has a {} by {} matrix, not 2 by 2",
                                            m_name, bare.rows(), bare.cols()));
  const Eigen::Matrix2cd m = bare;
  // A U4 gate is unitary, so the power of anything else cannot be expressed.
  if (!(m.adjoint() * m - Eigen::Matrix2cd::Identity()).isZero(kUnitarityTolerance))
    throw std::invalid_argument(fmt::format("QGate::power: the matrix of gate {} is not unitary", m_name));

  // A unitary matrix is normal: its Schur form is diagonal and the Schur basis
  // is an orthonormal eigenbasis even for (nearly) equal eigenvalues.
  const Eigen::ComplexSchur<Eigen::Matrix2cd> schur(m);
  Utils::require_decomposed(schur.info(), "QGate::power: the Schur decomposition", 2, 2, "gate matrix");
  Eigen::Vector2cd powers;
  for (int k = 0; k < 2; ++k) powers(k) = std::pow(schur.matrixT()(k, k), exponent);
  const Eigen::Matrix2cd r = schur.matrixU() * powers.asDiagonal() * schur.matrixU().adjoint();

  const std::complex<double> d = r(0, 0) * r(1, 1) - r(0, 1) * r(1, 0);
  const double of_d = std::arg(d), of_11 = std::arg(r(1, 1)), of_10 = std::arg(r(1, 0));
  const double alpha = of_d * 0.5;
  const double beta = of_11 + of_10 - of_d;
  const double gamma = 2 * std::atan2(std::abs(r(1, 0)), std::abs(r(0, 0)));
  const double delta = of_11 - of_10;

  // The power is taken of the bare matrix; controls and the dagger flag still
  // apply to it, as they did to this gate.
  QGate result = QGateImplementation::getInstance().implement(U4, target_qubits(), control_qubits(),
                                                              {alpha, beta, gamma, delta});
  result.m_is_dagger = m_is_dagger;
  return result;
}

}  // namespace Korvo3
