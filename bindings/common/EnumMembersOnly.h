#pragma once
// pybind11 makes a bound enum from any number, through its constructor and
// through `__setstate__` (which pickle calls, and which can be called on an
// object made by `__new__`). Both are replaced by `member`, which returns
// the enum for a number it names and raises for any other, so an object
// holding no member cannot be made either way.

#include <pybind11/pybind11.h>

namespace korvo_python {

template <class Type, class Value>
void make_members_only(pybind11::enum_<Type>& type, Type (*member)(Value)) {
  namespace py = pybind11;
  namespace pd = pybind11::detail;
  py::delattr(type, "__init__");
  type.def(py::init(member), py::arg("value"));
  type.attr("__setstate__") = py::cpp_function(
      [member](pd::value_and_holder& v_h, Value state) {
        pd::initimpl::setstate<py::enum_<Type>>(v_h, member(state), Py_TYPE(v_h.inst) != v_h.type->type);
      },
      pd::is_new_style_constructor(), py::name("__setstate__"), py::is_method(type), py::arg("state"));
}

}  // namespace korvo_python
