#pragma once
// The eigen-decomposition X = V diag(values) V† of a unitary matrix by a
// Hermitian solver, several times faster than a Schur decomposition: the
// Hermitian part of e^(-ia) X has X's eigenvectors, with the eigenvalue
// cos(phi - a) for X's e^(i phi). Two eigenvalues of X meet there only when
// their phases lie mirrored about a; eigenvectors of eigenvalues that close
// are turned by a Schur decomposition of X on their span alone.

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3::synthesis {

// False, with `vectors` and `values` unspecified, when the result misses X by
// more than rounding (then a Schur decomposition of X is the way); otherwise
// `vectors` is unitary and `values` has modulus 1.
bool unitary_eigen(const Eigen::MatrixXcd& X, Eigen::MatrixXcd& vectors, Eigen::VectorXcd& values);

}  // namespace Korvo3::synthesis
