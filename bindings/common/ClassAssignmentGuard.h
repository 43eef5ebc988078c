#pragma once
// Every bound class lays out its objects alike, as far as Python can tell, so
// Python lets `obj.__class__ = Other` pass between any two of them; Other's
// methods would then run on a C++ object of another type, and its destructor
// would free it. The assignment is refused with TypeError when it would
// change the bound C++ types of the object; between Python subclasses of the
// same bound class, Python's own rules still decide.
//
// The check is an audit hook: CPython's setter of `__class__` consults the
// hooks before it changes anything, however it is reached (a descriptor of
// our own on the classes would be bypassed by
// `object.__dict__["__class__"].__set__`). Bound calls never reach it. Once
// a hook exists CPython builds the arguments of every audited event (id(),
// open(), an import...), a few tens of nanoseconds each: the price of
// covering every way in.

#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>

namespace korvo_python {
namespace class_assignment_guard {

namespace py = pybind11;
namespace pd = pybind11::detail;

inline bool bound(PyTypeObject* type) {
  return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(pd::get_internals().instance_base)) != 0;
}

// Whether an object of type `from` keeps the C++ objects it holds valid as
// an object of type `to`. Types that bind nothing are left to Python.
inline bool keeps_bound_types(PyTypeObject* from, PyTypeObject* to) {
  if (!bound(from) && !bound(to)) return true;
  return bound(from) && bound(to) && pd::all_type_info(from) == pd::all_type_info(to);
}

// CPython raises "object.__setattr__" with (object, "__class__", new type)
// just before it assigns a class; the event also reports other attributes
// set on classes.
inline int refuse_retyping(const char* event, PyObject* args, void*) {
  if (std::strcmp(event, "object.__setattr__") != 0) return 0;
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3) return 0;
  PyObject* const name = PyTuple_GET_ITEM(args, 1);
  PyObject* const value = PyTuple_GET_ITEM(args, 2);
  if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "__class__") != 0 || !PyType_Check(value))
    return 0;
  PyTypeObject* const from = Py_TYPE(PyTuple_GET_ITEM(args, 0));
  PyTypeObject* const to = reinterpret_cast<PyTypeObject*>(value);
  try {
    if (keeps_bound_types(from, to)) return 0;
  } catch (py::error_already_set& error) {
    error.restore();
    return -1;
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return -1;
  }
  PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object cannot become '%s': the C++ types they bind differ",
               from->tp_name, to->tp_name);
  return -1;
}

}  // namespace class_assignment_guard

// Installs the hook once per process: the modules share pybind11's
// registry, and one hook covers the classes of all of them.
inline void guard_class_assignment() {
  static constexpr const char* installed = "korvo_class_assignment_guard";
  if (pybind11::get_shared_data(installed) != nullptr) return;
  if (PySys_AddAuditHook(&class_assignment_guard::refuse_retyping, nullptr) != 0) throw pybind11::error_already_set();
  pybind11::set_shared_data(installed, reinterpret_cast<void*>(&class_assignment_guard::refuse_retyping));
}

}  // namespace korvo_python
