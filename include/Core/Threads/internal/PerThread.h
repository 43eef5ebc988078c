#pragma once
// Per-thread objects of the library live on the heap. glibc carves a
// program's static thread-local storage out of the stack of every thread the
// program starts, used or not, so a large `thread_local` object of the
// library would shrink the stacks of a caller's own OpenMP threads too, down
// to overflow at a small OMP_STACKSIZE. first_use keeps a pointer there
// instead (8 bytes, read without a guard on every call, and 16 for the owner
// that frees the object): the object is made at the thread's first call and
// freed when the thread ends; a child forked from the thread inherits a copy,
// as it would of the object itself.

#include <type_traits>

namespace Korvo3::parallel {

namespace per_thread {

// Out of the callers' fast road: makes the thread's object and has it freed
// (and the pointer cleared) when the thread ends.
template <class T, class Make>
[[gnu::noinline]] void make_first(Make& make, T*& object) {
  struct Owner {
    T*& object;
    ~Owner() {
      delete object;
      object = nullptr;
    }
  };
  thread_local Owner owner{object};
  object = make();
}

}  // namespace per_thread

// The calling thread's object that `make` (a lambda returning a new T) makes
// at the thread's first call. Each lambda expression has a type of its own,
// so each call site keeps its own object per thread.
template <class Make>
auto& first_use(Make make) {
  using T = std::remove_pointer_t<decltype(make())>;
  thread_local T* object = nullptr;
  if (object == nullptr) [[unlikely]]
    per_thread::make_first(make, object);
  return *object;
}

}  // namespace Korvo3::parallel
