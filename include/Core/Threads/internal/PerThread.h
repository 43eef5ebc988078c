#pragma once
// Per-thread objects of the library live on the heap. glibc carves a
// program's static thread-local storage out of the stack of every thread the
// program starts, used or not, so a large `thread_local` object of the
// library would shrink the stacks of a caller's own OpenMP threads too, down
// to overflow at a small OMP_STACKSIZE. A function keeps a
// `thread_local std::unique_ptr<T>` instead (16 bytes of that storage with
// its guard) and reaches the object through first_use: made at the thread's
// first call, freed when the thread ends; a child forked from the thread
// inherits a copy, as it would of the object itself.

#include <memory>

namespace Korvo3::parallel {

// The object in `slot`, made by `make()` (which returns a new T) where the
// calling thread has none yet.
template <class T, class Make>
T& first_use(std::unique_ptr<T>& slot, Make make) {
  if (slot == nullptr) [[unlikely]]
    slot.reset(make());
  return *slot;
}

}  // namespace Korvo3::parallel
