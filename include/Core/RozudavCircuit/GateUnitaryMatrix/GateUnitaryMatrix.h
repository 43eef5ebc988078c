#pragma once

#include <array>
#include <complex>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

class QGate;

// The matrices of the kinds without parameters, built once per process.
// Two-qubit kinds with a control role hold it on the high index bit.
struct ConstUnitaryMatrixData {
  ConstUnitaryMatrixData();

  Eigen::Matrix2cd P0, P1;
  Eigen::Matrix4cd P00, P11;
  Eigen::Matrix2cd I, X, Y, Z, X1, Y1, Z1, H, T, T_DAGGER, S, S_DAGGER;
  Eigen::Matrix4cd CZ, CNOT, SWAP, ISWAP, SQISWAP;
  Eigen::MatrixXcd TOFFOLI;
};

namespace GateUnitaryMatrix {

const Eigen::Matrix2cd& P0();
const Eigen::Matrix2cd& P1();
const Eigen::Matrix4cd& P00();
const Eigen::Matrix4cd& P11();
const Eigen::Matrix2cd& I();
const Eigen::Matrix2cd& X();
const Eigen::Matrix2cd& Y();
const Eigen::Matrix2cd& Z();
const Eigen::Matrix2cd& X1();
const Eigen::Matrix2cd& Y1();
const Eigen::Matrix2cd& Z1();
const Eigen::Matrix2cd& H();
const Eigen::Matrix2cd& T();
const Eigen::Matrix2cd& T_DAGGER();
const Eigen::Matrix2cd& S();
const Eigen::Matrix2cd& S_DAGGER();
const Eigen::Matrix4cd& CZ();
const Eigen::Matrix4cd& CNOT();
const Eigen::Matrix4cd& SWAP();
const Eigen::Matrix4cd& ISWAP();
const Eigen::Matrix4cd& SQISWAP();
const Eigen::MatrixXcd& TOFFOLI();

Eigen::Matrix2cd P(double theta);
Eigen::Matrix2cd U1(double lambda);
Eigen::Matrix2cd RX(double theta);
Eigen::Matrix2cd RY(double theta);
Eigen::Matrix2cd RZ(double theta);
Eigen::Matrix2cd RPHI(double theta, double phi);
Eigen::Matrix2cd U2(double phi, double lambda);
Eigen::Matrix2cd U3(double theta, double phi, double lambda);
// e^{i alpha} RZ(beta) RY(gamma) RZ(delta)
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta);

Eigen::Matrix4cd CP(double theta);
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta);
Eigen::Matrix4cd RXX(double theta);
Eigen::Matrix4cd RYY(double theta);
Eigen::Matrix4cd RZZ(double theta);
// X on the high index bit, Z on the low one.
Eigen::Matrix4cd RZX(double theta);

}  // namespace GateUnitaryMatrix

// The bare matrix of a kind. Too few parameters raise std::invalid_argument;
// kinds without a matrix std::runtime_error.
Eigen::MatrixXcd get_unitary_matrix(GateType type, const std::vector<double>& params);
// The same matrix as a row-major list written into `out`, whose memory is
// reused: a walk that reads gate after gate builds no matrix on the heap.
void kind_matrix_row_major(GateType type, const std::vector<double>& params, std::vector<std::complex<double>>& out);
// gate.matrix(false) as such a list, with its errors.
void gate_matrix_row_major(const QGate& gate, std::vector<std::complex<double>>& out);

// The matrix of the gate's kind with index bit k on its k-th smallest target,
// without controls or dagger.
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, const std::vector<double>& params);

// Exchanges the two bits of a two-qubit index: rows and columns 1 and 2 swap.
class SingletonPermutation {
 public:
  static const SingletonPermutation& get_instance();
  const std::array<int, 4>& permutation() const { return m_permutation; }
  Eigen::Matrix4cd apply(const Eigen::Matrix4cd& matrix) const;

 private:
  SingletonPermutation() = default;
  std::array<int, 4> m_permutation{0, 2, 1, 3};
};

}  // namespace Korvo3

const Korvo3::ConstUnitaryMatrixData& get_const_unitary_data();
