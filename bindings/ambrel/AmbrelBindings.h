#pragma once
// Shared pieces of module ambrel: the registration steps in their order, the
// conversion of parameter arrays, and the rule for long native calls.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "common/Cancellable.h"
#include "common/Holding.h"
#include "common/SmallCalls.h"

namespace Korvo3 {
class Parameter;
class QCircuit;
class PauliOperator;
class VariationalRozudavCircuit;
class AmbrelResultOld;
namespace VQCParamSystem {
class ParamExpression;
}
namespace AmbrelResult {
class ResGradients;
class ResGradientsAndExpectation;
template <typename T>
class ResN;
}  // namespace AmbrelResult
}  // namespace Korvo3

namespace ambrel_bindings {

namespace py = pybind11;
namespace ar = Korvo3::AmbrelResult;

// Registration steps, called in this order. The enumeration is registered
// whole; every class object is created before the first member is added to
// any of them, so each signature names the module's classes by their Python
// names.
void register_diff_method(py::module_& m);
void register_parameter(py::class_<Korvo3::Parameter>& type);
void register_res_gradients(py::class_<ar::ResGradients>& type);
void register_res_n_gradients(py::class_<ar::ResN<ar::ResGradients>>& type);
void register_res_gradients_and_expectation(py::class_<ar::ResGradientsAndExpectation>& type);
void register_res_n_gradients_and_expectation(py::class_<ar::ResN<ar::ResGradientsAndExpectation>>& type);
void register_ambrel(py::class_<Korvo3::VariationalRozudavCircuit>& type);
void register_vqc_result(py::class_<Korvo3::AmbrelResultOld>& type);
void register_param_expression(py::class_<Korvo3::VQCParamSystem::ParamExpression>& type);

// Parameter values as a C-contiguous float64 array of their own: any
// array-like NumPy can cast is copied into one, never shared with the caller,
// whose array another thread may write while a call reads these without the
// interpreter lock. None and what NumPy cannot convert match no form.
struct ParamValues {
  py::array_t<double, py::array::c_style | py::array::forcecast> array;
  const double* data() const { return array.data(); }
  size_t size() const { return static_cast<size_t>(array.size()); }
};

// What NumPy makes of `source`, with a complex array reduced to its real
// part only when every imaginary part is zero: a cast would drop them
// silently. Raises ValueError naming "params" otherwise; a null object when
// NumPy cannot read `source` as an array.
py::object real_part_of(py::handle source);

// Raises ValueError naming "params" and the position of the first NaN or
// infinity: no computation is defined for them.
void require_finite(const py::array_t<double, py::array::c_style | py::array::forcecast>& values);

// Runs `work` without the interpreter lock, holding `mutex` (the lock of the
// object `what` names), as a call that Ctrl-C ends. What `work` reads from other Python objects (circuits, gates,
// operators, noise models) is a copy made with the interpreter lock held:
// those arguments are taken by value, which pybind11 copies before the
// binding runs, and parameter arrays are copied on conversion.
template <class Work>
auto without_gil(Korvo3::ForkSafeMutex& mutex, const char* what, Work&& work) {
  return korvo_python::holding(mutex, what, work);
}

// The same, with `object` marked busy instead.
template <class Work>
auto without_gil(const void* object, const char* what, Work&& work) {
  return korvo_python::claiming(object, what, work);
}

// Work that `small()`, asked holding `mutex`, finds small keeps the
// interpreter lock when `mutex` is free (common/SmallCalls.h); other work,
// and work whose mutex another thread holds, runs as without_gil.
template <class Small, class Work>
auto without_gil_unless_small(Korvo3::ForkSafeMutex& mutex, const char* what, Small&& small, Work&& work) {
  return korvo_python::holding_if_small(mutex, what, small, work, [&] { return without_gil(mutex, what, work); });
}

// The same with `object` marked busy instead.
template <class Small, class Work>
auto without_gil_unless_small(const void* object, const char* what, Small&& small, Work&& work) {
  return korvo_python::claiming_if_small(object, what, small, work, [&] { return without_gil(object, what, work); });
}

// Call sizes, each against its limit in common/SmallCalls.h. The circuit's
// own qubits (0 to its largest) and `op`'s make the state; `groups` is the
// number of parameter groups.
bool small_expectation(std::span<const Korvo3::QCircuit> circuits, const Korvo3::PauliOperator& op);
bool small_gradient(const Korvo3::VariationalRozudavCircuit& circuit, size_t groups, const Korvo3::PauliOperator& op);
bool small_circuit_call(const Korvo3::VariationalRozudavCircuit& circuit, size_t groups);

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
    object real = convert ? ambrel_bindings::real_part_of(source) : reinterpret_borrow<object>(source);
    if (!real) return false;
    const Array converted = Array::ensure(real);
    if (!converted) return false;
    Array own(std::vector<ssize_t>(converted.shape(), converted.shape() + converted.ndim()));
    std::copy_n(converted.data(), converted.size(), own.mutable_data());
    ambrel_bindings::require_finite(own);
    value.array = std::move(own);
    return true;
  }
};
}  // namespace pybind11::detail
