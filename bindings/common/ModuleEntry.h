#pragma once
// The body of every module entry (PyInit_<name>): the version check, the
// shared registry, the module object, its registration, the guard of its
// calls and of its classes' `__class__`, with failures turned into ImportError.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "common/CallGuard.h"
#include "common/ClassAssignmentGuard.h"
#include "common/PythonVersion.h"

namespace korvo_python {

// `doc` may be null (no module docstring). Returns a new reference, or null
// with ImportError set.
inline PyObject* module_entry(const char* name, const char* doc, PyModuleDef& definition,
                              void (*register_all)(pybind11::module_&)) {
  const std::string mismatch = version_mismatch(Py_GetVersion(), KORVO_PYTHON_BUILT_VERSION);
  if (!mismatch.empty()) {
    PyErr_SetString(PyExc_ImportError, mismatch.c_str());
    return nullptr;
  }
  pybind11::detail::get_internals();
  auto m = pybind11::module_::create_extension_module(name, doc, &definition);
  try {
    register_all(m);
    guard_calls(m);
    guard_class_assignment();
    return m.release().ptr();
  } catch (pybind11::error_already_set& e) {
    pybind11::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

}  // namespace korvo_python
