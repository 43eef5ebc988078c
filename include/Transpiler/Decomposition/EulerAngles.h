#pragma once
// Euler angles of one-qubit unitaries and the small angle helpers shared by
// the two-qubit decompositions.

#include <array>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3 {

// (theta, phi, lambda, phase) with M = e^(i phase) RZ(phi) RY(theta) RZ(lambda)
// for unitary M; the angles are not reduced.
std::array<double, 4> params_zyz_inner(const Eigen::Matrix2cd& M);

// (theta, phi, lambda, phase) with M = e^(i phase) RX(phi) RY(theta) RX(lambda)
// for unitary M; phi and lambda are brought into [-pi, pi) when above -2 pi,
// and the phase absorbs the shift.
std::array<double, 4> params_xyx_inner(const Eigen::Matrix2cd& M);

// diag(e^(-it/2), e^(it/2)).
Eigen::MatrixXcd rz_array(double t);

}  // namespace Korvo3

// Remainder of x / y raised by y when negative: a value in [0, y) for y > 0.
double mod(double x, double y);

// Element-wise v - floor(v / x) x.
Eigen::ArrayXd modArray(const Eigen::ArrayXd& values, double x);
