#pragma once
// Arrays converted to the library's matrices by pybind11's Eigen conversion
// are copied whole: the bytes of the copies are asked of the memory account
// before the conversion makes them (past a memory cgroup's limit the process
// would be killed, not refused), and published to the other processes of a
// limited cgroup while it writes them (ask_held).

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "Utils/internal/AllocationRefused.h"

namespace brisane_bindings {

namespace py = pybind11;

// The copies of `source` as complex doubles, where it is an array or a list
// or tuple of arrays, asked of the memory account: the grant is held while
// they are made. Refused, raises the one text (MemoryError), `what` naming
// the copies.
Korvo3::HeldAsk room_for_arrays(py::handle source, const char* what);
// `bytes` asked of the memory account, refused as room_for_arrays is.
Korvo3::HeldAsk room_for_bytes(size_t bytes, const char* what);

// A matrix argument read by pybind11's conversion, its copy asked for first.
template <class Dense>
struct Converted {
  Dense value;
};

}  // namespace brisane_bindings

namespace pybind11::detail {
template <class Dense>
struct type_caster<brisane_bindings::Converted<Dense>> {
  PYBIND11_TYPE_CASTER(brisane_bindings::Converted<Dense>, make_caster<Dense>::name);
  bool load(handle source, bool convert) {
    make_caster<Dense> inner;
    // No copy is made where the conversion declines the argument.
    if (!convert && !isinstance<array_t<typename Dense::Scalar>>(source)) return false;
    const Korvo3::HeldAsk room = brisane_bindings::room_for_arrays(source, "a copy of the array given");
    if (!inner.load(source, convert)) return false;
    value.value = cast_op<Dense&&>(std::move(inner));
    return true;
  }
};
}  // namespace pybind11::detail
