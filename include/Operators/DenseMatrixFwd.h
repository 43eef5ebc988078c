#pragma once
// Names of the dense matrix types without the cost of the matrix library's
// headers; code that builds or reads such matrices includes <Eigen/Core>.

#include <complex>

namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}  // namespace Eigen

namespace Korvo3 {
using RealDenseMatrix = Eigen::Matrix<double, -1, -1, 0, -1, -1>;
using ComplexDenseMatrix = Eigen::Matrix<std::complex<double>, -1, -1, 0, -1, -1>;
}  // namespace Korvo3
