#include "Utils/internal/DeepStack.h"

#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"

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

void run_on_known_stack(void (*work)(void*), void* context) {
  Handover handover{work, context, Korvo3::cancellation::current(), Korvo3::message_owner(), omp_in_parallel() ? 1 : omp_get_max_threads()};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kKnownStack);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, &run_handover, &handover);
  pthread_attr_destroy(&attributes);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "cannot start a thread for LAPACK");
  // Waits where the call's end can be asked for: the poll runs on this
  // thread only, and the other thread's checkpoints then end its work.
  std::exception_ptr ended;
  {
    std::unique_lock lock(handover.mutex);
    while (!handover.done) {
      if (!handover.finished.wait_for(lock, kWaitPoll, [&] { return handover.done; }) && !ended) {
        lock.unlock();
        try {
          Korvo3::cancellation::checkpoint();
        } catch (...) {
          ended = std::current_exception();
        }
        lock.lock();
      }
    }
  }
  pthread_join(thread, nullptr);
  if (handover.error) std::rethrow_exception(handover.error);
  if (ended) std::rethrow_exception(ended);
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
// condition variable's end and its wake go through them; a thread start on
// a stack taken from the cache, and the join, reach the dynamic linker
// through them (two threads of the handover's stack size: the second takes
// the first one's stack); and so do a wait for a function's static another
// thread is making and a thread's first object with a destructor (the
// library's per-thread objects). Nothing here waits for another thread
// that would need the dynamic linker's lock, which a module's loading
// holds: the threads started run nothing.
void* nothing(void*) { return nullptr; }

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
  for (int i = 0; i < 2; ++i) {
    pthread_attr_t known;
    pthread_attr_init(&known);
    pthread_attr_setstacksize(&known, kKnownStack);
    pthread_t thread;
    const bool started = pthread_create(&thread, &known, &nothing, nullptr) == 0;
    pthread_attr_destroy(&known);
    // A process that cannot start a thread now binds these at its first
    // handover instead.
    if (!started) break;
    pthread_join(thread, nullptr);
  }
  return true;
}();

}  // namespace

}  // namespace Utils
