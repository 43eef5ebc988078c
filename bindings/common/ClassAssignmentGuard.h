#pragma once
// Every bound class lays out its objects alike, as far as Python can tell, so
// Python lets `obj.__class__ = Other` pass between any two of them; Other's
// methods would then run on a C++ object of another type, and its destructor
// would free it. The assignment is refused with TypeError when it would
// change the bound C++ types of the object; between Python subclasses of the
// same bound class, Python's own rules still decide.
//
// `Cls.__bases__ = ...` does the same from the other side: a bound class
// given another bound base hands its objects to that base's methods, and
// pybind11 keeps the C++ types it found for a Python class once it has
// looked, so a subclass moved onto another bound class reads its objects as
// the old type. The assignment is refused when the bound C++ types reachable
// from the new bases differ from those of the present ones; a class then
// keeps its own, and so does every class below it.
//
// The check is an audit hook: CPython's setter of `__class__` consults the
// hooks before it changes anything, however it is reached (a descriptor of
// our own on the classes would be bypassed by
// `object.__dict__["__class__"].__set__`). Bound calls never reach it. Once
// a hook exists CPython builds the arguments of every audited event (id(),
// open(), an import...), a few tens of nanoseconds each: the price of
// covering every way in.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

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

// The bound C++ types an object of a class with these bases holds, in
// pybind11's order: a registered base gives its own, any other base those of
// its bases (pybind11's all_type_info, from a tuple of bases rather than a
// class). False when an element is no class, which Python refuses itself.
inline bool bound_types_of_bases(PyObject* bases, std::vector<pd::type_info*>& found) {
  std::vector<PyObject*> pending;
  for (py::handle base : py::reinterpret_borrow<py::tuple>(bases)) pending.push_back(base.ptr());
  const auto& registered = pd::get_internals().registered_types_py;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!PyType_Check(pending[i])) return false;
    auto* const type = reinterpret_cast<PyTypeObject*>(pending[i]);
    const auto entry = registered.find(type);
    if (entry != registered.end()) {
      for (pd::type_info* info : entry->second)
        if (std::find(found.begin(), found.end(), info) == found.end()) found.push_back(info);
    } else if (type->tp_bases != nullptr) {
      for (py::handle base : py::reinterpret_borrow<py::tuple>(type->tp_bases)) pending.push_back(base.ptr());
    }
  }
  return true;
}

inline std::string type_names(PyObject* types) {
  std::string names;
  for (py::handle type : py::reinterpret_borrow<py::tuple>(types)) {
    if (!names.empty()) names += ", ";
    names += PyType_Check(type.ptr()) ? reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name : "?";
  }
  return names;
}

// 0 to let the assignment go on, -1 with TypeError set to refuse it.
inline int check_class(PyObject* object, PyObject* value) {
  if (!PyType_Check(value)) return 0;
  PyTypeObject* const from = Py_TYPE(object);
  PyTypeObject* const to = reinterpret_cast<PyTypeObject*>(value);
  if (keeps_bound_types(from, to)) return 0;
  PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object cannot become '%s': the C++ types they bind differ",
               from->tp_name, to->tp_name);
  return -1;
}

inline int check_bases(PyObject* object, PyObject* value) {
  if (!PyType_Check(object) || !PyTuple_Check(value) || PyTuple_GET_SIZE(value) == 0) return 0;
  auto* const type = reinterpret_cast<PyTypeObject*>(object);
  std::vector<pd::type_info*> present, proposed;
  if (!bound_types_of_bases(type->tp_bases, present) || !bound_types_of_bases(value, proposed)) return 0;
  if (present == proposed) return 0;
  PyErr_Format(PyExc_TypeError, "__bases__ assignment: '%s' cannot take the bases (%s): the C++ types they bind differ",
               type->tp_name, type_names(value).c_str());
  return -1;
}

// CPython raises "object.__setattr__" with (object, "__class__", new type)
// just before it assigns a class, and with (class, "__bases__", new bases)
// before it checks and assigns bases; the event also reports other
// attributes set on classes.
inline int refuse_retyping(const char* event, PyObject* args, void*) {
  if (std::strcmp(event, "object.__setattr__") != 0) return 0;
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3) return 0;
  PyObject* const object = PyTuple_GET_ITEM(args, 0);
  PyObject* const name = PyTuple_GET_ITEM(args, 1);
  PyObject* const value = PyTuple_GET_ITEM(args, 2);
  if (!PyUnicode_Check(name)) return 0;
  try {
    if (PyUnicode_CompareWithASCIIString(name, "__class__") == 0) return check_class(object, value);
    if (PyUnicode_CompareWithASCIIString(name, "__bases__") == 0) return check_bases(object, value);
  } catch (py::error_already_set& error) {
    error.restore();
    return -1;
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return -1;
  }
  return 0;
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
