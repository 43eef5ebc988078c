#pragma once
// The body of every module entry (PyInit_<name>): the version check, the
// refusal of sub-interpreters, the shared registry, the module object, its
// registration, the guard of its calls and of its classes' `__class__`, the
// watch on the interpreter's exit, the library's warning category, with
// failures turned into ImportError.
//
// The modules run in the main interpreter only: pybind11's registry, the
// thread states the bindings take the interpreter lock with and the exit
// watch all belong to it, and a sub-interpreter would wait on them for
// good. CPython hands a sub-interpreter a copy of a module made once
// (m_size -1) without calling the entry; the modules are marked as made
// anew each time instead, so the entry runs and refuses, and a repeated
// import in the main interpreter gets the module it has.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "common/CallGuard.h"
#include "common/ClassAssignmentGuard.h"
#include "common/PythonMessages.h"
#include "common/PythonVersion.h"
#include "common/ReleasedInterpreter.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/BlasProduct.h"

namespace korvo_python {

// A std::bad_alloc that no refusal sized reaches Python as MemoryError with
// kUnsizedRefusal rather than "std::bad_alloc"; a refusal keeps its text.
inline void translate_unsized_refusals(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Korvo3::AllocationRefused& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, Korvo3::kUnsizedRefusal);
  }
}

// `doc` may be null (no module docstring). Returns a new reference, or null
// with ImportError set.
inline PyObject* module_entry(const char* name, const char* doc, PyModuleDef& definition,
                              void (*register_all)(pybind11::module_&)) {
  const std::string mismatch = version_mismatch(Py_GetVersion(), KORVO_PYTHON_BUILT_VERSION);
  if (!mismatch.empty()) {
    PyErr_SetString(PyExc_ImportError, mismatch.c_str());
    return nullptr;
  }
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, (std::string(name) + " runs in the main interpreter only").c_str());
    return nullptr;
  }
  if (PyObject* made = PyState_FindModule(&definition)) return Py_NewRef(made);
  pybind11::detail::get_internals();
  auto m = pybind11::module_::create_extension_module(name, doc, &definition);
  definition.m_size = 0;
  try {
    // The system's BLAS is loaded before the module imports NumPy (NumpyApi.h),
    // which links the same copy: loaded here first, its kernels follow the
    // instruction set (Utils/internal/Lapack.h), NumPy's too. Without it the
    // products run on Eigen.
    Utils::lapack::blas_products();
    // The load watch takes its first reading of the per-CPU counters now:
    // until a reading is some 50 ms old, the LAPACK stages run on one
    // thread, and a first check of a large matrix soon after the import
    // would run there whole.
    Korvo3::parallel::load_read_from_counters();
    // Before the module's own: those registered later are asked first.
    pybind11::register_local_exception_translator(&translate_unsized_refusals);
    register_all(m);
    guard_calls(m);
    guard_class_assignment();
    watch_interpreter_exit();
    route_messages_through_python();
    m.attr("KorvoWarning") = pybind11::handle(python_messages::category());
    return m.release().ptr();
  } catch (pybind11::error_already_set& e) {
    pybind11::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

}  // namespace korvo_python
