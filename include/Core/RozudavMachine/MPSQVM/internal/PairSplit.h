#pragma once
// The split of two neighbouring sites into new sites and the Schmidt vector
// between them, shared by the general road (the two-site block formed and
// decomposed whole) and the factored one (the block kept as a product).
// Includes Eigen: keep it out of widely used headers.

#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"

namespace Korvo3::internal {

// Within 1e-12 of the identity in every entry; a matrix without entries counts too.
bool near_identity(const MPSMatrix& g);

// The number of leading singular values above kSchmidtCut. Throws
// std::runtime_error naming the rows x cols two-site block when the
// decomposition failed (`decomposed` false) or no value is above the cut.
Eigen::Index kept_values(bool decomposed, const Eigen::VectorXd& s, Eigen::Index rows, Eigen::Index cols);

// The new sites from the first `kept` columns of u (2 dl rows) and v (2 dr
// rows) and the Schmidt vector s.head(kept); returns the summed squares of
// the values beyond.
double sites_from_factors(const Eigen::MatrixXcd& u, const Eigen::VectorXd& s, const Eigen::MatrixXcd& v,
                          Eigen::Index kept, MPS_Tensor& left, SchmidtVector& lambda, MPS_Tensor& right);

// Splits a diag(lambda) b, after `matrix` (when given; index 2p + q with p the
// left site, the digits exchanged around it with `exchange`) and the trade of
// the two digits (`trade_digits`) act, as MPS_Tensor::contract,
// apply_matrix, the trade and decompose_counting do, writing the dropped
// weight. Where the gate's operator Schmidt rank r leaves r |lambda| well
// below both sides of the two-site block, the block's rank is at most that:
// its two factors are reduced by QR and only the product of their triangles
// is decomposed. Returns false, changing nothing, where that does not pay;
// `matrix` must be finite.
bool split_factored(const MPS_Tensor& a, const SchmidtVector& lambda, const MPS_Tensor& b, const MPSMatrix* matrix,
                    bool exchange, bool trade_digits, MPS_Tensor& left, SchmidtVector& lambda_out,
                    MPS_Tensor& right, double& dropped);

}  // namespace Korvo3::internal
