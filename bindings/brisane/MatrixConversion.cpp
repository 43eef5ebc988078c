#include <pybind11/complex.h>

#include <cmath>
#include <string>

#include "brisane/BrisaneBindings.h"

namespace brisane_bindings {

ComplexArray to_ndarray(const CMatrix& matrix) {
  const auto rows = static_cast<py::ssize_t>(matrix.row_total());
  const auto cols = static_cast<py::ssize_t>(matrix.col_total());
  ComplexArray array({rows, cols});
  auto out = array.mutable_unchecked<2>();
  const auto& dense = matrix.dense();
  for (py::ssize_t i = 0; i < rows; ++i)
    for (py::ssize_t j = 0; j < cols; ++j) out(i, j) = dense(Eigen::Index(i), Eigen::Index(j));
  return array;
}

py::str numpy_text(const py::handle& array) { return py::str(array); }

bool same_matrix(const CMatrix& a, const CMatrix& b) {
  if (a.kind() != b.kind() || a.row_total() != b.row_total() || a.col_total() != b.col_total()) return false;
  const auto& x = a.dense();
  const auto& y = b.dense();
  for (Eigen::Index j = 0; j < x.cols(); ++j)
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      const std::complex<double> u = x(i, j), v = y(i, j);
      if (!(std::abs(u.real() - v.real()) < 1e-4 && std::abs(u.imag() - v.imag()) < 1e-4)) return false;
    }
  return true;
}

namespace {

bool is_finite(std::complex<double> value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

}  // namespace

void require_finite(const std::string& argument, const std::string& element, std::complex<double> value) {
  if (is_finite(value)) return;
  const std::string text = py::str(py::cast(value));
  throw py::value_error(argument + ": " + element + " is " + text + "; the values must be finite numbers");
}

void require_finite(const std::string& argument, const std::complex<double>* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!is_finite(values[i])) require_finite(argument, "element " + std::to_string(i), values[i]);
}

void require_finite(const std::string& argument, const CMatrix::Dense& matrix) {
  for (Eigen::Index i = 0; i < matrix.rows(); ++i)
    for (Eigen::Index j = 0; j < matrix.cols(); ++j)
      if (!is_finite(matrix(i, j)))
        require_finite(argument, "element (" + std::to_string(i) + ", " + std::to_string(j) + ")", matrix(i, j));
}

void require_finite(const std::string& argument, const std::vector<std::vector<std::complex<double>>>& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j)
      if (!is_finite(rows[i][j]))
        require_finite(argument, "element (" + std::to_string(i) + ", " + std::to_string(j) + ")", rows[i][j]);
}

}  // namespace brisane_bindings
