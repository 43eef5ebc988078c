#pragma once
// Long native calls end on Ctrl-C: the call runs as a cancellable call of
// the core, whose checkpoints run Python's signal handlers now and then
// (with the interpreter lock, on the calling thread). A handler that raises
// (KeyboardInterrupt by default) ends the call at the next checkpoint, the
// unwinding restores what the call was changing, and the handler's
// exception is raised in place of a result.

#include <pybind11/pybind11.h>

#include "Core/Cancellation.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {

// True when a signal handler raised; its exception is left set.
inline bool python_signal_raised() {
  const HeldInterpreter held;
  return PyErr_CheckSignals() != 0;
}

// Runs `work`, which releases the interpreter lock around its native part,
// as a cancellable call. A checkpoint takes the interpreter lock, so no
// thread may wait for a lock held during `work` while holding the
// interpreter lock: the bindings take their own locks only without it.
template <class Work>
decltype(auto) cancellable(Work&& work) {
  try {
    const Korvo3::cancellation::Scope scope(&python_signal_raised);
    return work();
  } catch (const Korvo3::cancellation::Cancelled&) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw pybind11::error_already_set();
  }
}

}  // namespace korvo_python
