#pragma once

#include "Operators/DenseMatrixFwd.h"

namespace Utils {

// |1 - |sum of A_ij conj(B_ij)| / rows(A)|: 0 exactly when two unitaries agree
// up to a global phase. Nothing in it is squared. Matrices of different
// shapes raise std::invalid_argument.
double matrix_distance_squared(const Korvo3::ComplexDenseMatrix& A, const Korvo3::ComplexDenseMatrix& B);

}  // namespace Utils
