#pragma once
// Weyl (KAK) decomposition of a two-qubit unitary:
//   U = e^(i global_phase) (after_q1 ⊗ after_q0) Ud(a, b, c) (before_q1 ⊗ before_q0),
//   Ud(a, b, c) = exp(i (a XX + b YY + c ZZ)),
// with pi/4 >= a >= b >= |c|. q0 is the low bit of the 4x4 index. Coordinates
// within trace fidelity 0.999999999 of a special family (identity, SWAP,
// partial SWAP, controlled, fSim forms) are moved onto it, the difference
// going into the local factors and the phase.

#include <complex>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3 {

class TwoQubitWeylDecomposition {
 public:
  double a = 0;
  double b = 0;
  double c = 0;
  double global_phase = 0;
  // A one-qubit factor: sized at run time but held in place. A Shannon
  // synthesis decomposes some hundred blocks a call, none of which should
  // reach the allocator, while its products keep the run-time-sized road,
  // whose sums round (and sign their zeros) as the factors always have.
  using Factor = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 2, 2>;

  Factor after_q1;
  Factor after_q0;
  Factor before_q1;
  Factor before_q0;
  bool flipped = false;

  // Empty factors, ready for one call of build.
  TwoQubitWeylDecomposition() = default;
  // Decomposes `matrix`, which must be a 4x4 unitary (std::invalid_argument
  // otherwise); `fidelity` is not read.
  TwoQubitWeylDecomposition(const Eigen::MatrixXcd& matrix, double fidelity);
  // The same for a matrix the caller has already found unitary within 1e-4.
  explicit TwoQubitWeylDecomposition(const Eigen::Matrix4cd& unitary);

  void build(const Eigen::MatrixXcd& matrix, double fidelity);

  // M2 = P diag(D) P^T with P real orthogonal, for a complex symmetric M2 whose
  // real and imaginary parts commute, found by diagonalising random real
  // combinations of the two parts; M2r is the combination that succeeded.
  void decompose_matrix(const Eigen::Matrix4cd& M2, Eigen::Matrix4d& M2r, Eigen::Matrix4cd& P,
                        Eigen::Vector4cd& D) const;

  // Folds each coordinate x with fmod(x, pi/2) > pi/4 to pi/2 - x; the other
  // two arguments are left untouched.
  void reorder_to_weyl_chamber(std::vector<double>& coordinates, std::vector<double>& phases,
                               Eigen::Matrix4cd& vectors) const;

  // 1.0 when (ap, bp, cp) lies within trace fidelity 0.999999999 of (a, b, c), else 0.0.
  double _is_close(double ap, double bp, double cp) const;
  // The x of the partial-SWAP point (x, x, x) nearest to (a, b, c).
  double _closest_partial_swap(double a, double b, double c) const;

  void GeneralSpecialize();
  void IdEquivSpecialize();
  void SWAPEquivSpecialize();
  void PartialSWAPEquivSpecialize();
  void PartialSWAPFlipEquivSpecialize();
  void ControlledEquivSpecialize();
  void MirrorControlledEquivSpecialize();
  void fSimaabEquivSpecialize();
  void fSimabbEquivSpecialize();
  void fSimabmbEquivSpecialize();

 private:
  // build after its check.
  void build_unitary(const Eigen::Matrix4cd& unitary);
  // Runs the first specialisation whose family is close to (a, b, c).
  void specialize();
};

}  // namespace Korvo3
