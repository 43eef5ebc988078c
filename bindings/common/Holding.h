#pragma once
// Objects that native work changes without the interpreter lock carry locks
// of their own. A long call holding such a lock asks for the interpreter
// lock at the engine's checkpoints, so no thread may wait for one of them
// while it holds the interpreter lock: each is taken only after letting the
// interpreter lock go.

#include <pybind11/pybind11.h>

#include <mutex>

namespace korvo_python {

// Runs `work` holding `mutex`, without the interpreter lock.
template <class Work>
decltype(auto) holding(std::mutex& mutex, Work&& work) {
  pybind11::gil_scoped_release release;
  std::lock_guard<std::mutex> guard(mutex);
  return work();
}

// Runs `work` holding the lock of `parameter` when there is one (a constant
// expression or a fixed gate reads none), with the interpreter lock otherwise.
template <class Parameter, class Work>
decltype(auto) holding_parameter(const Parameter* parameter, Work&& work) {
  if (parameter == nullptr) return work();
  return holding(parameter->mutex(), work);
}

}  // namespace korvo_python
