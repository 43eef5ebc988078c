#pragma once

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

// a (x) b: entry (2i + k, 2j + l) = a(i, j) b(k, l), so a acts on index bit 1.
Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b);

}  // namespace Utils
