// The checks of parameter arrays: real and finite values only.

#include <cmath>
#include <complex>
#include <string>

#include "ambrel/AmbrelBindings.h"

namespace ambrel_bindings {

namespace {

// Python's own float text keeps a tiny value readable: 1e-09 prints as such, where std::to_string
// would give 0.000000.
std::string number_text(double value) { return py::str(py::float_(value)); }

}  // namespace

// An empty object means the source could not be read as an array. The conversion has already
// cleared its Python error, so the caller must test for it.
py::object real_part_of(py::handle source) {
  py::array any = py::array::ensure(source);
  if (!any) return py::object();
  if (any.dtype().kind() != 'c') return any;
  using Complex = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;
  const Complex values = Complex::ensure(any);
  if (!values) return py::object();
  const std::complex<double>* data = values.data();
  for (py::ssize_t i = 0; i < values.size(); ++i)
    if (data[i].imag() != 0.0)
      throw py::value_error("params: value " + std::to_string(i) + " is not real: its imaginary part is " +
                            number_text(data[i].imag()) + "; parameter values are real numbers");
  // Taken from the given array, not from the checked copy, so shape and precision stay: complex64
  // gives float32.
  return any.attr("real");
}

// Positions count in C order: in a 2x3 array, row 1 column 0 is value 3.
void require_finite(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
  const double* data = values.data();
  for (py::ssize_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(data[i]))
      throw py::value_error("params: value " + std::to_string(i) + " is " + number_text(data[i]) +
                            "; parameter values are finite numbers");
}

}  // namespace ambrel_bindings
