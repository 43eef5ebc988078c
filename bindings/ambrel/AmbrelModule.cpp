/*
 * Builds the Python module ambrel in two passes: the class objects are created first, then the
 * registration functions receive those same handles and fill them with members. Importing the
 * module runs the exported entry point, which hands the init function and a module definition to
 * the shared module_entry helper.
 */
#include "Variational/AmbrelResultOld.h"
#include "Variational/GradientResults.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"
#include "Variational/VariationalRozudavCircuit.h"
#include "ambrel/AmbrelBindings.h"
#include "common/ModuleEntry.h"
#include "common/NumpyApi.h"
#include "common/VersionMatcherExport.h"

namespace py = pybind11;

namespace {

void ambrel_module_init(py::module_& m) {
  using namespace ambrel_bindings;
  using namespace Korvo3;
  korvo_python::take_numpy_api("ambrel");
  // pybind11 fixes a signature's text when the function is added, naming a
  // class not yet created by its C++ name: all class objects come first.
  py::class_<Parameter> parameter(m, "Parameter");
  py::class_<ar::ResGradients> res_gradients(m, "ResGradients");
  py::class_<ar::ResN<ar::ResGradients>> res_n_gradients(m, "ResNGradients");
  // Has to run before register_ambrel, whose gradient methods take a DiffMethod: pybind11 writes a
  // Python name into a signature only for a type it already knows.
  register_diff_method(m);
  py::class_<ar::ResGradientsAndExpectation> res_gradients_and_expectation(m, "ResGradientsAndExpectation");
  py::class_<ar::ResN<ar::ResGradientsAndExpectation>> res_n_gradients_and_expectation(
      m, "ResNResGradientsAndExpectation");
  py::class_<VariationalRozudavCircuit> ambrel(m, "Ambrel");
  py::class_<AmbrelResultOld> vqc_result(m, "VQCResult");
  py::class_<ParamExpression> param_expression(m, "ParamExpression");

  register_parameter(parameter);
  register_res_gradients(res_gradients);
  register_res_n_gradients(res_n_gradients);
  register_res_gradients_and_expectation(res_gradients_and_expectation);
  register_res_n_gradients_and_expectation(res_n_gradients_and_expectation);
  register_ambrel(ambrel);
  register_vqc_result(vqc_result);
  register_param_expression(param_expression);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_ambrel() {
  // Static because the interpreter keeps a pointer to the definition for as long as the module
  // exists; a local would dangle after the return.
  static PyModuleDef definition{};
  return korvo_python::module_entry("ambrel", nullptr, definition, &ambrel_module_init);
}
