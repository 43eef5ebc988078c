#include "Utils/internal/DeepStack.h"

#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"

// Builds whose sanitizers watch the stack (GCC names them one way, Clang another).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVO_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVO_SANITIZED_STACKS 1
#endif
#endif
#ifndef KORVO_SANITIZED_STACKS
#define KORVO_SANITIZED_STACKS 0
#endif

namespace Utils {

namespace {

// The stack of the thread the stages run on where the caller's is too small.
constexpr size_t kKnownStack = size_t{4} << 20;

// How often the calling thread, waiting, polls its call for an end (the
// stages' checkpoints on the other thread then end it).
constexpr auto kWaitPoll = std::chrono::milliseconds(20);

struct Handover {
  void (*work)(void*);
  void* context;
  Korvo3::cancellation::Context* call;
  void* messages;  // the calling thread's message owner
  int threads;
  std::exception_ptr error{};
  std::mutex mutex{};
  std::condition_variable finished{};
  bool done = false;
};

void* run_handover(void* argument) {
  Handover& handover = *static_cast<Handover*>(argument);
  omp_set_num_threads(handover.threads);
  {
    const Korvo3::cancellation::Join join(handover.call);
    const Korvo3::MessageOwner owner(handover.messages);
    try {
      handover.work(handover.context);
    } catch (...) {
      handover.error = std::current_exception();
    }
  }
  const std::lock_guard lock(handover.mutex);
  handover.done = true;
  handover.finished.notify_all();
  return nullptr;
}

}  // namespace

namespace {

// What stack_has_room found of the calling thread's stack, kept for its
// later calls (the products ask at every call, and reading a thread's stack
// costs a system call and an allocation): the lowest address its frames may
// use, above the guard, or kMainThread. A forked child's thread keeps the
// stack it had.
const char* const kMainThread = reinterpret_cast<const char*>(1);
thread_local const char* t_stack_floor = nullptr;

const char* stack_floor() {
  if (syscall(SYS_gettid) == getpid()) return kMainThread;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
  void* lowest = nullptr;
  size_t size = 0, guard = 0;
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_getguardsize(&attributes, &guard);
  pthread_attr_destroy(&attributes);
  return static_cast<const char*>(lowest) + guard;
}

}  // namespace

bool stack_has_room(size_t bytes) {
  if (t_stack_floor == nullptr) t_stack_floor = stack_floor();
  const char* const floor = t_stack_floor;
  if (floor == nullptr) return false;
  if (floor == kMainThread) {
    // The main thread's stack grows on demand up to the limit.
    rlimit limit{};
    return getrlimit(RLIMIT_STACK, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 4 * bytes);
  }
  const char* const here = static_cast<const char*>(__builtin_frame_address(0));
  return here > floor && size_t(here - floor) >= bytes;
}

namespace {

// The stack the handover's start, wait and join run on: the C runtime binds
// the symbols a thread start on a cached stack, and a join, reach at their
// first call, and the dynamic linker then saves the processor's register
// state (some 11 KiB with AMX tile state) on the stack of the caller, which
// here has little left. Starting threads as the library loads would bind
// them too, but a process that has started a thread stays multi-threaded
// for the C runtime, whose every allocation past its per-thread cache then
// takes a lock: a cost on every small call of a program that never starts one.
constexpr size_t kSwitchedStack = size_t{64} << 10;

struct Switched {
  Handover* handover;
  int failed = 0;
  std::exception_ptr ended{};
};

// Both contexts (some 2 KiB) live beside the switched stack, off the
// caller's.
struct Contexts {
  ucontext_t caller;
  ucontext_t own;
};

// Starts the handover's thread, waits for it where the call's end can be
// asked for (the poll runs on the calling thread only, and the other
// thread's checkpoints then end its work), and joins it. Throws nothing: an
// exception may not leave the switched stack.
void start_wait_join(Switched& switched) noexcept {
  Handover& handover = *switched.handover;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kKnownStack);
  pthread_t thread;
  switched.failed = pthread_create(&thread, &attributes, &run_handover, &handover);
  pthread_attr_destroy(&attributes);
  if (switched.failed != 0) return;
  {
    std::unique_lock lock(handover.mutex);
    while (!handover.done) {
      if (!handover.finished.wait_for(lock, kWaitPoll, [&] { return handover.done; }) && !switched.ended) {
        lock.unlock();
        try {
          Korvo3::cancellation::checkpoint();
        } catch (...) {
          switched.ended = std::current_exception();
        }
        lock.lock();
      }
    }
  }
  pthread_join(thread, nullptr);
}

// makecontext passes int arguments: the pointer in two halves.
void switched_entry(unsigned high, unsigned low) {
  auto* switched = reinterpret_cast<Switched*>((uintptr_t{high} << 32) | uintptr_t{low});
  start_wait_join(*switched);
}

}  // namespace

void run_on_known_stack(void (*work)(void*), void* context) {
  Handover handover{work, context, Korvo3::cancellation::current(), Korvo3::message_owner(), omp_in_parallel() ? 1 : omp_get_max_threads()};
  Switched switched{&handover};
#if KORVO_SANITIZED_STACKS
  // The sanitizers follow no switch of stacks; their frames are several
  // times larger anyway, so their builds make no claim on small stacks.
  start_wait_join(switched);
#else
  // malloc, not new[]: the C++ runtime's new[] reaches its new through a
  // symbol it binds at its first call, here on the caller's small stack.
  const std::unique_ptr<void, decltype(&std::free)> block(std::malloc(sizeof(Contexts) + kSwitchedStack), &std::free);
  if (!block) throw std::bad_alloc();
  auto* const contexts = new (block.get()) Contexts{};
  ucontext_t& own = contexts->own;
  if (getcontext(&own) != 0) throw std::system_error(errno, std::generic_category(), "cannot switch stacks for LAPACK");
  own.uc_stack.ss_sp = static_cast<char*>(block.get()) + sizeof(Contexts);
  own.uc_stack.ss_size = kSwitchedStack;
  own.uc_link = &contexts->caller;
  const auto address = reinterpret_cast<uintptr_t>(&switched);
  makecontext(&own, reinterpret_cast<void (*)()>(&switched_entry), 2, unsigned(address >> 32), unsigned(address));
  if (swapcontext(&contexts->caller, &own) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot switch stacks for LAPACK");
#endif
  if (switched.failed != 0) throw std::system_error(switched.failed, std::generic_category(), "cannot start a thread for LAPACK");
  if (handover.error) std::rethrow_exception(handover.error);
  if (switched.ended) std::rethrow_exception(switched.ended);
}

namespace {

// The C and C++ runtimes bind the symbols they call themselves at their
// first call, whatever the program's own binding, and the dynamic linker
// then saves the processor's register state (some 11 KiB with AMX tile
// state) on the calling thread's stack. The first calls of stack_has_room
// and run_on_known_stack are made on a region thread that may have less
// left than that, so the symbols they reach are bound as the library loads,
// on the loading thread, for every thread of the process: pthread_getattr_np
// reallocates through them; the handover's wait reads the clock, its
// condition variable's end and its wake go through them; and so do a wait
// for a function's static another thread is making and a thread's first
// object with a destructor (the library's per-thread objects). The thread
// start and join of the handover run on a stack of their own instead (see
// kSwitchedStack), so loading starts no thread. Nothing here waits for
// another thread.
[[maybe_unused]] const bool g_bound_at_load = [] {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* lowest = nullptr;
    size_t size = 0, guard = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
  }
  rlimit limit{};
  getrlimit(RLIMIT_STACK, &limit);
  {
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    condition.wait_for(lock, std::chrono::nanoseconds(1), [] { return false; });
    condition.notify_all();
  }
#if defined(__GLIBCXX__) && defined(_GLIBCXX_HAVE_LINUX_FUTEX)
  unsigned word = 0;
  std::__atomic_futex_unsigned_base::_M_futex_notify_all(&word);
#endif
  thread_local std::unique_ptr<int> object;
  object.reset();
  return true;
}();

}  // namespace

}  // namespace Utils
