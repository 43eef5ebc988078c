#pragma once
// Objects that native work changes without the interpreter lock carry locks
// of their own. A long call holding such a lock asks for the interpreter
// lock at the engine's checkpoints, so no thread may wait for one of them
// while it holds the interpreter lock: each is taken only after letting the
// interpreter lock go. A checkpoint runs Python's signal handlers on the
// calling thread, inside the call: a handler that asks for a lock its own
// thread holds gets RuntimeError instead of waiting for itself. Every call
// that takes such a lock is cancellable, its wait included: another
// thread's call may hold the lock for hours, and Ctrl-C ends the wait.

#include <pybind11/pybind11.h>

#include <mutex>
#include <optional>

#include "Core/BusyObjects.h"
#include "Core/ForkSafeMutex.h"
#include "Core/ParkedThreads.h"
#include "common/Cancellable.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {

// Locks `locks` (deferred locks of ForkSafeMutex), naming `what` when a
// parked thread holds one of them.
template <class... Locks>
void lock_naming(const char* what, Locks&... locks) {
  try {
    if constexpr (sizeof...(Locks) == 1)
      (locks.lock(), ...);
    else
      std::lock(locks...);
  } catch (const Korvo3::HeldByParkedThread&) {
    throw Korvo3::HeldByParkedThread(what);
  }
}

// Runs `work` holding `mutex`, without the interpreter lock, as a call that
// Ctrl-C ends. `what` names the object the mutex guards. A thread that parks
// at exit before `work` starts gives the mutex back; one that parks inside
// keeps it, since `work` may have changed the object midway, and callers
// that wait for it raise.
template <class Work>
decltype(auto) holding(Korvo3::ForkSafeMutex& mutex, const char* what, Work&& work) {
  if (mutex.held_by_this_thread()) throw Korvo3::InUseOnThisThread(what);
  return cancellable([&]() -> decltype(auto) {
    const ReleasedInterpreter released;
    std::unique_lock guard(mutex, std::defer_lock);
    lock_naming(what, guard);
    const NativeWork native([&] { guard.unlock(); });
    return work();
  });
}

// Runs `work` holding the lock of `parameter` when there is one (a constant
// expression or a fixed gate reads none), with the interpreter lock otherwise.
template <class Parameter, class Work>
decltype(auto) holding_parameter(const Parameter* parameter, const char* what, Work&& work) {
  if (parameter == nullptr) return work();
  return holding(parameter->mutex(), what, work);
}

// Runs `work` with `object` marked busy, without the interpreter lock, as a
// call that Ctrl-C ends. At exit, as holding().
template <class Work>
decltype(auto) claiming(const void* object, const char* what, Work&& work) {
  return cancellable([&]() -> decltype(auto) {
    const ReleasedInterpreter released;
    std::optional<Korvo3::busy_objects::Claim> claim(std::in_place, object, what);
    const NativeWork native([&] { claim.reset(); });
    return work();
  });
}

// The same for work that changes `object` only in its last step, taken
// with the interpreter lock held (where a thread goes on to the end): a
// thread that parks before then gives the mark back, leaving `object` free
// and as it was.
template <class Work>
decltype(auto) claiming_to_replace(const void* object, const char* what, Work&& work) {
  return cancellable([&]() -> decltype(auto) {
    const ReleasedInterpreter released;
    std::optional<Korvo3::busy_objects::Claim> claim(std::in_place, object, what);
    const LetGoBeforeParking unchanged([&] { claim.reset(); });
    const NativeWork native;
    return work();
  });
}

}  // namespace korvo_python
