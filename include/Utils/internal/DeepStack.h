#pragma once
// OpenBLAS's kernels and LAPACK's routines keep work arrays of several KiB
// on the stack (the triangular products that turn reflections back among
// them), more than a thread of a caller's OpenMP region has at the smallest
// OMP_STACKSIZE the runtime accepts. The library's LAPACK stages run in the
// calling thread where its stack has room for them, and otherwise on a
// thread started for the call, whose stack is of a known size.

#include <optional>
#include <type_traits>
#include <utility>

namespace Utils {

// The room on the stack the stages take at most, with a wide margin: the
// deepest measured took some 20 KiB.
inline constexpr size_t kLapackStack = size_t{256} << 10;

// Whether the calling thread's stack has `bytes` free below this frame:
// the main thread's grows to its limit (RLIMIT_STACK), another thread's is
// what it was started with.
bool stack_has_room(size_t bytes);

// Runs `work` on a thread with a stack of a few MiB, started for it, and
// waits for it; the thread joins the calling thread's cancellable call (its
// checkpoints end with it) and makes the teams the calling thread would (none
// inside a region). An exception of `work` is thrown here.
void run_on_known_stack(void (*work)(void*), void* context);

// `work()`, on a stack with room for the LAPACK stages.
template <class Work>
auto with_lapack_stack(Work&& work) -> decltype(work()) {
  if (stack_has_room(kLapackStack)) return work();
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    run_on_known_stack([](void* context) { (*static_cast<std::remove_reference_t<Work>*>(context))(); }, &work);
  } else {
    std::optional<Result> result;
    auto run = [&] { result.emplace(work()); };
    run_on_known_stack([](void* context) { (*static_cast<decltype(run)*>(context))(); }, &run);
    return std::move(*result);
  }
}

}  // namespace Utils
