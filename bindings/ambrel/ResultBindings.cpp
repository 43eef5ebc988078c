// The Parameter type and the four gradient result types: read-only views
// that Python receives from the gradient calls.

#include <pybind11/stl.h>

#include "Variational/GradientResults.h"
#include "Variational/Parameter.h"
#include "Variational/VariationalRozudavCircuit.h"
#include "ambrel/AmbrelBindings.h"
#include "common/EnumMembersOnly.h"

namespace ambrel_bindings {

using namespace Korvo3;
using namespace Korvo3::AmbrelResult;

namespace {

// Both single result types show this text, so an edit here changes the help of ResGradients and of
// ResGradientsAndExpectation.
const char* const kAtIndexListDoc =
    "\nGet a gradient value\n\nFor a mutable parameter placed with a multi-dimensional index, its gradient is read "
    "with the same index list.\n\nArgs:\n    idx_s: the index list of the parameter\n\nReturns:\n    the gradient "
    "value\n        ";
const char* const kAtFlatDoc =
    "\nGet a gradient value\n\nThe gradient of the i-th value of the parameter array.\n\nArgs:\n    idx: the flat "
    "position of the parameter\n\nReturns:\n    the gradient value\n        ";
const char* const kGradientsDoc =
    "\nGet all gradient values\n\nGradient i belongs to parameter value i.\n\nReturns:\n    a list of gradient "
    "values\n        ";

// at by index list and by position, gradients and __str__, common to both single results.
template <class Result>
void add_single_result_methods(py::class_<Result>& type) {
  // Python has one name, at, and pybind11 chooses by argument: a list or tuple of integers loads
  // as the vector and takes the first overload, while a plain integer fails there and falls
  // through to the second. A negative position loads as neither, so at(-1) raises TypeError and
  // does not count from the end. overload_cast with const_ is needed because &Result::at alone
  // does not say which C++ function is meant.
  type.def("at", py::overload_cast<const std::vector<size_t>&>(&Result::at, py::const_), py::arg("idx_s"),
           kAtIndexListDoc)
      .def("at", py::overload_cast<size_t>(&Result::at, py::const_), py::arg("idx"), kAtFlatDoc)
      .def("gradients", &Result::gradients, kGradientsDoc)
      .def("__str__", [](const Result& result) { return result.to_string(true); });
}

}  // namespace

void register_parameter(py::class_<Parameter>& type) { type.def("size", &Parameter::size); }

void register_res_gradients(py::class_<ResGradients>& type) {
  // Assigned and not passed to a constructor, since the class object already exists when this step
  // receives it.
  type.doc() =
      "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses a set of parameters to "
      "generate a quantum circuit, which yields an expectation value under a given Hamiltonian. These gradient values "
      "correspond to this set of parameter values, the ansatz, and the Hamiltonian.";
  add_single_result_methods(type);
  // Besides len(), this decides how Python judges the object in a condition: no __bool__ is added
  // here, so a result of size 0 counts as false.
  type.def("__len__", &ResGradients::size,
           "If an array [val_0, val_1, ..., val_n] is passed in as parameter values to generate a quantum circuit, the "
           "size of this array will be returned, and this size is equal to the number of gradient values.");
}

// The outer index chooses the parameter group and the inner one the value in it. With N = 2 groups
// of 3 values each, len() is 2 and not 6, at(1).at(2) reads the last gradient of the second group,
// and data() holds two lists of three numbers.
void register_res_n_gradients(py::class_<ResN<ResGradients>>& type) {
  type.doc() =
      "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses N groups of "
      "parameters to generate N quantum circuits, which yield N expectation values under a single Hamiltonian. These "
      "gradient values consist of N groups, corresponding to the N groups of parameter values, the ansatz, and the "
      "Hamiltonian.";
  // str() passes nothing but the object, so this to_string can be bound directly. The single
  // results wrap theirs in a lambda because it takes a flag, which a bound member pointer would
  // turn into a required Python argument. The copy policy on at gives Python a group of its own,
  // which stays valid after the whole result is gone.
  type.def("__str__", &ResN<ResGradients>::to_string)
      .def("__len__", &ResN<ResGradients>::size, "return the total of gradient groups, which equal N")
      .def("at", &ResN<ResGradients>::at, py::arg("idx"), py::return_value_policy::copy,
           "Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of gradient "
           "values. The at(idx) method is used to retrieve all gradient values corresponding to the idx-th set of "
           "parameters, with the result returned as a ResGradients object.")
      .def("data", &ResN<ResGradients>::data,
           "The internal data storing gradient values is returned as a combination of built-in types. It returns a "
           "list where each element is a list that stores a set of gradients. This set of gradients corresponds to a "
           "specific set of parameters.");
}

namespace {

// A number that names no method is refused where it is made, not carried to
// a gradient call.
DiffMethod diff_method_named(int value) {
  // The cast alone turns no number away, so the value must pass the test below before it leaves
  // this function. The error quotes the number as the caller gave it.
  const auto method = static_cast<DiffMethod>(value);
  if (!is_diff_method(method))
    throw py::value_error("DiffMethod: value " + std::to_string(value) + " names no differentiation method");
  return method;
}

}  // namespace

void register_diff_method(py::module_& m) {
  py::enum_<DiffMethod> type(m, "DiffMethod");
  // export_values copies the members registered so far into the module, so both
  // DiffMethod.ADJOINT_DIFF and the bare module name work. A further member has to be added before
  // that call in the chain, or it is reachable through the type only.
  type.value("ADJOINT_DIFF", ADJOINT_DIFF,
             "The adjoint method: see the paper on efficient calculation of gradients in classical simulations of "
             "variational quantum algorithms.")
      .export_values();
  // From here on diff_method_named decides which numbers make a DiffMethod. A new method therefore
  // needs two things: a value line above, for its Python name, and acceptance by is_diff_method.
  korvo_python::make_members_only(type, &diff_method_named);
}

// The at overloads, gradients and __str__ are registered here directly, so a change in
// add_single_result_methods does not reach this type. No __len__ is added: the number of gradients
// is the length of the list that gradients() returns.
void register_res_gradients_and_expectation(py::class_<ResGradientsAndExpectation>& type) {
  type.doc() =
      "A class dedicated to managing gradient values and expectation values. A variational quantum circuit ansatz "
      "uses a set of parameters to generate a quantum circuit, which yields an expectation value under a Hamiltonian. "
      "These gradient values and expectation values correspond to this set of parameter values, the ansatz, and the "
      "Hamiltonian.";
  // The lists in data() and gradients() are built anew by the pybind11/stl.h conversion on each
  // call. A script that edits one leaves the result as it was, and a loop over many values does
  // better to keep the list than to call again.
  type.def("__str__", [](const ResGradientsAndExpectation& r) { return r.to_string(true); })
      .def("data", &ResGradientsAndExpectation::data,
           "\nGet internal data\n\nThe first element of the tuple is the expectation value, the second the list of "
           "all gradient values.\n        ")
      .def("expectation_val", &ResGradientsAndExpectation::expectation_val,
           "\nexpectation value\n\nReturns:\n    the expectation value\n        ")
      .def("gradients", &ResGradientsAndExpectation::gradients, kGradientsDoc)
      .def("at", py::overload_cast<const std::vector<size_t>&>(&ResGradientsAndExpectation::at, py::const_),
           py::arg("idx_s"), kAtIndexListDoc)
      .def("at", py::overload_cast<size_t>(&ResGradientsAndExpectation::at, py::const_), py::arg("idx"), kAtFlatDoc);
}

void register_res_n_gradients_and_expectation(py::class_<ResN<ResGradientsAndExpectation>>& type) {
  using Groups = ResN<ResGradientsAndExpectation>;
  type.doc() =
      "A class dedicated to managing gradient values and expectation values. A variational quantum circuit ansatz "
      "uses N groups of parameters to generate N quantum circuits. These N quantum circuits yield N expectation values "
      "under a single Hamiltonian. There are a total of N groups of gradient values and N expectation values, "
      "corresponding to these N groups of parameter values, the ansatz, and the Hamiltonian.";
  // As with the plain gradient groups, the copy policy makes the returned group independent of
  // this object's lifetime. For two groups of three parameters, data() has the form [(e0, [a, b,
  // c]), (e1, [d, e, f])], so data()[1][0] is the second expectation value.
  type.def("at", &Groups::at, py::arg("idx"), py::return_value_policy::copy,
           "Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of gradient "
           "values. The at(idx) method is used to retrieve all gradient values corresponding to the idx-th set of "
           "parameters, with the result returned as a ResGradientsAndExpectation object.")
      .def("__str__", &Groups::to_string)
      .def("__len__", &Groups::size, "return the total of gradient and expectation groups, which equal N")
      .def("data", &Groups::data,
           "The internal data is returned as a list with one tuple per parameter group: the group's expectation "
           "value first, its list of gradients second.");
}

}  // namespace ambrel_bindings
