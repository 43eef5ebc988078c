#include "ambrel/AmbrelBindings.h"
#include "common/ModuleEntry.h"
#include "common/VersionMatcherExport.h"

namespace py = pybind11;

namespace {

void ambrel_module_init(py::module_& m) {
  using namespace ambrel_bindings;
  register_parameter(m);
  register_res_gradients(m);
  register_res_n_gradients(m);
  register_diff_method(m);
  register_res_gradients_and_expectation(m);
  register_res_n_gradients_and_expectation(m);
  register_ambrel(m);
  register_vqc_result(m);
  register_param_expression(m);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_ambrel() {
  static PyModuleDef definition{};
  return korvo_python::module_entry("ambrel", nullptr, definition, &ambrel_module_init);
}
