#pragma once
// The site tensor of the matrix-product-state simulator and the tensor algebra
// the chain is built from. Includes Eigen: keep it out of widely used headers.

#include <complex>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

using MPSMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using SchmidtVector = Eigen::VectorXd;

// One dense bond_left x bond_right matrix per value of the physical index; a
// two-site tensor made by contract holds four, index 2a + b with a the left site.
class MPS_Tensor {
 public:
  MPS_Tensor() = default;
  MPS_Tensor(const MPSMatrix& first, const MPSMatrix& second);

  // I, X, Y or Z on the physical index of a one-site tensor.
  void apply_pauli(GateType type);
  // new[r] = sum_c g(r, c) data[c]; with `exchange` the two digits of a
  // four-matrix index trade places around the product. Identity matrices
  // (within 1e-12) leave the tensor untouched; a matrix with a NaN or an
  // infinite entry is refused (std::invalid_argument) before anything changes.
  void apply_matrix(const MPSMatrix& g, bool exchange);
  // Scales columns (`columns`) or rows by lambda, multiplying or dividing;
  // the trivial vector [1.0] changes nothing.
  void handle_gamma_by_lambda(const SchmidtVector& lambda, bool columns, bool multiply);

  // result[i |B| + j] = A[i] diag(lambda) B[j].
  static MPS_Tensor contract(const MPS_Tensor& left, const SchmidtVector& lambda, const MPS_Tensor& right);
  // out = sum_k A[k] B[k].
  static void contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, MPSMatrix& out);
  // Scales every matrix by one factor so that their squared norms sum to 1,
  // without overflow or underflow on the way (a tensor of tiny entries is
  // brought up by a power of two first). Returns false, changing nothing, for
  // a tensor whose entries are all zero.
  bool normalise();
  // Splits a four-matrix tensor by a singular value decomposition, keeping the
  // singular values above 1e-9. A tensor with none above it, or a
  // decomposition that yields a number that is not finite, is refused
  // (std::runtime_error naming the block and its largest singular value); the
  // outputs then keep their values.
  static void decompose(MPS_Tensor& tensor, MPS_Tensor& left, SchmidtVector& lambda, MPS_Tensor& right);
  // The same, returning the sum of the squares of the dropped singular values.
  static double decompose_counting(const MPS_Tensor& tensor, MPS_Tensor& left, SchmidtVector& lambda,
                                   MPS_Tensor& right);

  std::vector<MPSMatrix> m_data;
};

// True for the Schmidt vector standing outside either end of the chain.
inline bool is_trivial_schmidt(const SchmidtVector& lambda) { return lambda.size() == 1 && lambda(0) == 1.0; }

// Singular values above this survive every split of the simulator.
inline constexpr double kSchmidtCut = 1e-9;

}  // namespace Korvo3
