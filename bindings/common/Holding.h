#pragma once
// Objects that native work changes without the interpreter lock carry locks
// of their own. A long call holding such a lock asks for the interpreter
// lock at the engine's checkpoints, so no thread may wait for one of them
// while it holds the interpreter lock: each is taken only after letting the
// interpreter lock go. A checkpoint runs Python's signal handlers on the
// calling thread, inside the call: a handler that asks for a lock its own
// thread holds gets RuntimeError instead of waiting for itself.

#include <pybind11/pybind11.h>

#include <mutex>

#include "Core/BusyObjects.h"
#include "Core/ForkSafeMutex.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {

// Runs `work` holding `mutex`, without the interpreter lock. `what` names
// the object the mutex guards.
template <class Work>
decltype(auto) holding(Korvo3::ForkSafeMutex& mutex, const char* what, Work&& work) {
  if (mutex.held_by_this_thread()) throw Korvo3::InUseOnThisThread(what);
  const ReleasedInterpreter released;
  const std::lock_guard guard(mutex);
  const NativeWork native;
  return work();
}

// Runs `work` holding the lock of `parameter` when there is one (a constant
// expression or a fixed gate reads none), with the interpreter lock otherwise.
template <class Parameter, class Work>
decltype(auto) holding_parameter(const Parameter* parameter, const char* what, Work&& work) {
  if (parameter == nullptr) return work();
  return holding(parameter->mutex(), what, work);
}

// Runs `work` with `object` marked busy, without the interpreter lock.
template <class Work>
decltype(auto) claiming(const void* object, const char* what, Work&& work) {
  const ReleasedInterpreter released;
  const Korvo3::busy_objects::Claim claim(object, what);
  const NativeWork native;
  return work();
}

}  // namespace korvo_python
