#pragma once
// Every function a module binds refuses two kinds of object that pybind11
// would otherwise hand to C++ as if they were usable:
// - a self of another type, when a method is called through its class
//   (`QGate.name(None)`): a member function bound directly takes self as a
//   pointer, and None converts to a null one;
// - an object made by `Cls.__new__(Cls)` and never initialised: its C++
//   object does not exist, and pybind11 would allocate raw memory for it on
//   first use and run the method on that.
// Both raise TypeError before pybind11 picks an overload, so the answer is
// the same whatever arguments follow, for every method, property, operator,
// constructor and function. An object nested in an argument (a list of
// them, say) is refused where pybind11 would allocate its memory.

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "common/PythonMessages.h"

namespace korvo_python {
namespace call_guard {

namespace py = pybind11;
namespace pd = pybind11::detail;

using Dispatcher = PyObject* (*)(PyObject* capsule, PyObject* args, PyObject* kwargs);

// pybind11's entry point of every function it binds in this module.
inline Dispatcher& pybind11_dispatcher() {
  static Dispatcher dispatcher = nullptr;
  return dispatcher;
}

// False only for an instance of a bound class whose C++ object was never
// made: pybind11 registers every object it makes or wraps, owned or not.
inline bool initialised(PyObject* object) {
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(pd::get_internals().instance_base))) return true;
  for (const auto& part : pd::values_and_holders(reinterpret_cast<pd::instance*>(object)))
    if (!part.instance_registered()) return false;
  return true;
}

inline std::string type_name(PyObject* type) { return py::str(py::handle(type).attr("__name__")); }

inline std::string not_initialised(const std::string& what, PyObject* object) {
  const std::string type = type_name(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  return what + ", a " + type + " object, was not initialised (made by " + type + ".__new__ without __init__)";
}

// Why `function` may not run on these arguments, or "" when it may. A
// constructor's self is checked against its class by pybind11, and is
// uninitialised until it has run.
inline std::string refusal(const pd::function_record& function, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  Py_ssize_t first = 0;
  if (function.is_method && !function.is_constructor && count > 0) {
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(function.scope.ptr())))
      return "self must be a " + type_name(function.scope.ptr()) + " object, not " +
             type_name(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    if (!initialised(self)) return not_initialised("self", self);
    first = 1;
  }
  if (function.is_constructor) first = 1;
  for (Py_ssize_t i = first; i < count; ++i) {
    PyObject* argument = PyTuple_GET_ITEM(args, i);
    if (!initialised(argument))
      return not_initialised("argument " + std::to_string(function.is_method ? i : i + 1), argument);
  }
  if (kwargs == nullptr) return {};
  PyObject *key = nullptr, *value = nullptr;
  for (Py_ssize_t at = 0; PyDict_Next(kwargs, &at, &key, &value);)
    if (!initialised(value)) return not_initialised("argument " + std::string(py::str(key)), value);
  return {};
}

inline PyObject* guarded_dispatch(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  const auto* function =
      static_cast<const pd::function_record*>(PyCapsule_GetPointer(capsule, pd::get_function_record_capsule_name()));
  try {
    const std::string reason = refusal(*function, args, kwargs);
    if (!reason.empty()) {
      const std::string name =
          function->is_method ? type_name(function->scope.ptr()) + "." + function->name : function->name;
      PyErr_SetString(PyExc_TypeError, (name + "(): " + reason).c_str());
      return nullptr;
    }
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  python_messages::CallMessages messages;
  PyObject* result = nullptr;
  {
    const Korvo3::MessageOwner owner(&messages);
    result = pybind11_dispatcher()(capsule, args, kwargs);
  }
  // The call's warnings, on the calling thread: a filter that makes one an
  // error fails the call.
  if (!python_messages::warn_queued(messages)) {
    Py_XDECREF(result);
    return nullptr;
  }
  return result;
}

// Where a caster meets an object with no C++ object inside an argument,
// pybind11 asks the class for memory to make one in lazily: refused.
inline void* refuse_unmade_object(size_t) {
  throw py::type_error("an object passed in was not initialised (made by its class's __new__ without __init__)");
}

// The function object pybind11 made behind a method, property accessor,
// static method or function; null for anything else.
inline PyCFunctionObject* pybind11_function(py::handle callable) {
  const py::handle function = pd::get_function(callable);
  if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
  const py::handle self = PyCFunction_GET_SELF(function.ptr());
  if (!self || !py::isinstance<py::capsule>(self)) return nullptr;
  if (!pd::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self))) return nullptr;
  return reinterpret_cast<PyCFunctionObject*>(function.ptr());
}

inline void guard_function(py::handle callable) {
  PyCFunctionObject* const function = pybind11_function(callable);
  if (function == nullptr) return;
  PyMethodDef& definition = *function->m_ml;
  const auto current = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(definition.ml_meth));
  if (current == &guarded_dispatch) return;
  if (pybind11_dispatcher() == nullptr) pybind11_dispatcher() = current;
  if (current != pybind11_dispatcher())
    throw std::logic_error(std::string("cannot guard ") + definition.ml_name + ": it has a dispatcher of its own");
  definition.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_dispatch));
}

inline void guard_attribute(py::handle value) {
  if (py::isinstance<py::staticmethod>(value)) {
    guard_function(value.attr("__func__"));
  } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
    for (const char* accessor : {"fget", "fset", "fdel"}) guard_function(value.attr(accessor));
  } else {
    guard_function(value);
  }
}

inline void guard_class(py::handle type) {
  auto* const python_type = reinterpret_cast<PyTypeObject*>(type.ptr());
  pd::get_type_info(python_type)->operator_new = &refuse_unmade_object;
  for (const auto item : py::reinterpret_borrow<py::dict>(python_type->tp_dict)) guard_attribute(item.second);
}

// pybind11's base class makes the objects of its subclasses. Asked for an
// object of a class that binds no C++ type (itself, which copyreg's pickling
// protocols 0 and 1 call, or a Python class derived from it alone), it throws
// a C++ exception through CPython, which ends the process: refused first.
inline newfunc& base_new() {
  static newfunc original = nullptr;
  return original;
}

inline PyObject* refuse_unbound_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  try {
    if (pd::all_type_info(type).empty()) {
      PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: the class binds no C++ type", type->tp_name);
      return nullptr;
    }
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  }
  return base_new()(type, args, kwargs);
}

// Once per process: the modules share the base class. Classes made before
// copied its function, and Python's `Cls.__new__` insists that a class and
// its base agree on it: those take the guarded one too.
inline void guard_base_class() {
  static constexpr const char* installed = "korvo_base_class_guard";
  if (py::get_shared_data(installed) != nullptr) return;
  auto& internals = pd::get_internals();
  auto* const base = reinterpret_cast<PyTypeObject*>(internals.instance_base);
  const newfunc original = base->tp_new;
  base_new() = original;
  base->tp_new = &refuse_unbound_new;
  for (const auto& entry : internals.registered_types_py)
    if (entry.first->tp_new == original) entry.first->tp_new = &refuse_unbound_new;
  py::set_shared_data(installed, reinterpret_cast<void*>(&refuse_unbound_new));
}

}  // namespace call_guard

// Guards every function and every class that `m` holds.
inline void guard_calls(pybind11::module_& m) {
  call_guard::guard_base_class();
  for (const auto item : pybind11::reinterpret_borrow<pybind11::dict>(m.attr("__dict__"))) {
    if (PyObject_TypeCheck(item.second.ptr(), pybind11::detail::get_internals().default_metaclass))
      call_guard::guard_class(item.second);
    else
      call_guard::guard_function(item.second);
  }
}

}  // namespace korvo_python
