/*
 * Forms the Kronecker product: a's entry picks the 2 x 2 block, b fills it.
 */
#include "Utils/TensorProduct.h"

namespace Utils {

Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
  Eigen::Matrix4cd result;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) result.block<2, 2>(2 * i, 2 * j) = a(i, j) * b;
  return result;
}

}  // namespace Utils
