#include <pybind11/pybind11.h>

#include <string>

#include "common/PythonVersion.h"
#include "korvo/KorvoBindings.h"

namespace py = pybind11;

extern "C" PYBIND11_EXPORT PyObject* PyInit_korvo() {
  const std::string mismatch = korvo_python::version_mismatch(Py_GetVersion(), KORVO_PYTHON_BUILT_VERSION);
  if (!mismatch.empty()) {
    PyErr_SetString(PyExc_ImportError, mismatch.c_str());
    return nullptr;
  }
  pybind11::detail::get_internals();
  static PyModuleDef definition{};
  auto m = py::module_::create_extension_module(
      "korvo",
      "The toolkit's companion module for building the objects the other modules take: gates, circuits, "
      "variational gates, Pauli operators, Hamiltonians and noise models.",
      &definition);
  try {
    korvo_bindings::register_circuits(m);
    korvo_bindings::register_variational_gates(m);
    korvo_bindings::register_operators(m);
    korvo_bindings::register_noise(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}
