#pragma once
// pybind11 looks NumPy's C API up on its first use, in a function-local
// static whose initialiser imports NumPy. Two threads whose first array
// arguments or results come at once, before anything imported NumPy,
// deadlock there: one waits for the static's guard holding the interpreter
// lock, the other holds the guard and waits for the interpreter lock inside
// the import. A module that passes arrays takes the API while it is being
// imported, when none of its functions can run yet on any thread.

#include <pybind11/numpy.h>

namespace korvo_python {

inline void take_numpy_api() { pybind11::detail::npy_api::get(); }

}  // namespace korvo_python
