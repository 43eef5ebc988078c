#pragma once
// Shared pieces of module ambrel: the registration steps in their order, the
// conversion of parameter arrays, and the rule for long native calls.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <utility>

namespace ambrel_bindings {

namespace py = pybind11;

// Registration steps, called in this order.
void register_parameter(py::module_& m);
void register_res_gradients(py::module_& m);
void register_res_n_gradients(py::module_& m);
void register_diff_method(py::module_& m);
void register_res_gradients_and_expectation(py::module_& m);
void register_res_n_gradients_and_expectation(py::module_& m);
void register_ambrel(py::module_& m);
void register_vqc_result(py::module_& m);
void register_param_expression(py::module_& m);

// Parameter values as a C-contiguous float64 array: any array-like NumPy can
// cast is copied into one; None and what NumPy cannot convert match no form.
struct ParamValues {
  py::array_t<double, py::array::c_style | py::array::forcecast> array;
  const double* data() const { return array.data(); }
  size_t size() const { return static_cast<size_t>(array.size()); }
};

// Runs `work` without the interpreter lock, holding `mutex`: the lock is
// released before the interpreter lock is taken back, so a thread holding
// the interpreter lock never waits on a thread that waits for it.
template <class Work>
auto without_gil(std::mutex& mutex, Work&& work) {
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> guard(mutex);
  return work();
}

}  // namespace ambrel_bindings

namespace pybind11::detail {
template <>
struct type_caster<ambrel_bindings::ParamValues> {
  PYBIND11_TYPE_CASTER(ambrel_bindings::ParamValues, const_name("numpy.ndarray[numpy.float64]"));
  bool load(handle source, bool convert) {
    using Array = array_t<double, array::c_style | array::forcecast>;
    // NumPy turns None into a NaN scalar; it is no parameter array.
    if (source.is_none()) return false;
    if (!convert && !Array::check_(source)) return false;
    Array converted = Array::ensure(source);
    if (!converted) return false;
    value.array = std::move(converted);
    return true;
  }
};
}  // namespace pybind11::detail
