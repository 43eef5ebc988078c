#pragma once

#include "Operators/DenseMatrixFwd.h"

namespace Utils {

// |1 - |sum of A_ij conj(B_ij)| / rows(A)|: 0 exactly when two unitaries agree
// up to a global phase. Nothing in it is squared. Matrices of different
// shapes raise std::invalid_argument.
double matrix_distance_squared(const Korvo3::ComplexDenseMatrix& A, const Korvo3::ComplexDenseMatrix& B);

// Whether a square U lies within `tolerance` of the identity up to a global
// phase, in the Frobenius norm, min over phi of ||U - e^(i phi) I||. Its
// entries are compared one by one: 1 - |tr U| / n, as above, cancels to
// rounding noise below rotations of about 1e-8 and so cannot tell them from
// the identity. A U with a NaN is not the identity.
bool is_identity_up_to_phase(const Korvo3::ComplexDenseMatrix& U, double tolerance);
bool is_identity_up_to_phase(const Eigen::Matrix<std::complex<double>, 2, 2, 0, 2, 2>& U, double tolerance);

// What the syntheses and translations drop as an identity: far below the
// 1e-8 they keep every route within, far above the noise of a product of a
// few hundred gates or a decomposition's factors.
inline constexpr double kIdentityTolerance = 1e-9;

}  // namespace Utils
