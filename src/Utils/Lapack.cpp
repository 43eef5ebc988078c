#include "Utils/internal/Lapack.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace Utils::lapack {

namespace {

// Held shared by the threads inside calls, exclusively by a forking thread
// from its prepare handler to the fork's end. A waiting fork goes before
// calls that come after it.
pthread_rwlock_t g_calls;

void make_calls_lock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&g_calls, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void before_fork() { pthread_rwlock_wrlock(&g_calls); }
void after_fork_in_parent() { pthread_rwlock_unlock(&g_calls); }
// The child's only thread is a copy of the one that took the lock, under
// another id: the lock is made anew, open.
void after_fork_in_child() { make_calls_lock(); }

// The lock, made with its fork handlers at the first call: a program's own
// static objects may call before the library's static initialisation.
pthread_rwlock_t& calls() {
  [[maybe_unused]] static const int ready = [] {
    make_calls_lock();
    return pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
  }();
  return g_calls;
}

// Held shared while it lives (the lock is not recursive: never inside a
// LapackTeam).
class CallsShared {
 public:
  CallsShared() { pthread_rwlock_rdlock(&calls()); }
  ~CallsShared() { pthread_rwlock_unlock(&g_calls); }
  CallsShared(const CallsShared&) = delete;
  CallsShared& operator=(const CallsShared&) = delete;
};

// The routines once loaded.
std::atomic<const Routines*> g_loaded{nullptr};


void* symbol(void* library, const char* name) {
  void* const address = dlsym(library, name);
  if (address == nullptr)
    throw std::runtime_error(std::string("LAPACK: ") + KORVO_OPENBLAS_PATH + " has no " + name);
  return address;
}

template <class Function>
void bind(Function& function, void* library, const char* name) {
  function = reinterpret_cast<Function>(symbol(library, name));
}

Routines load() {
  void* const library = dlopen(KORVO_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* const reason = dlerror();
    throw std::runtime_error(std::string("LAPACK: cannot load ") + KORVO_OPENBLAS_PATH + ": " +
                             (reason != nullptr ? reason : "unknown error"));
  }
  Routines found{};
  bind(found.ilaenv, library, "ilaenv_");
  bind(found.zlatrd, library, "zlatrd_");
  bind(found.zhetd2, library, "zhetd2_");
  bind(found.zher2k, library, "zher2k_");
  bind(found.zgemm, library, "zgemm_");
  bind(found.dsterf, library, "dsterf_");
  bind(found.dstedc, library, "dstedc_");
  bind(found.zunmqr, library, "zunmqr_");
  bind(found.zlabrd, library, "zlabrd_");
  bind(found.zgebd2, library, "zgebd2_");
  bind(found.dbdsdc, library, "dbdsdc_");
  bind(found.zunmbr, library, "zunmbr_");
  bind(found.openblas_get_num_threads, library, "openblas_get_num_threads");
  return found;
}

}  // namespace

Blocking blocking(const char* name, const char* opts, int n, int n2) {
  const int unused = -1;
  const auto ilaenv = [&](int spec) {
    return routines().ilaenv(&spec, name, opts, &n, &n2, &unused, &unused, std::char_traits<char>::length(name),
                             std::char_traits<char>::length(opts));
  };
  Blocking found;
  found.panel = std::max(1, ilaenv(1));
  found.crossover = found.panel > 1 && found.panel < n ? std::max(found.panel, ilaenv(3)) : n;
  return found;
}

int blas_threads(int team) {
  if (team <= 1) return 1;
  const int current = routines().openblas_get_num_threads();
  return team >= current ? current : 1;
}

// The count is read before the lock is taken: a first load takes it too.
LapackTeam::LapackTeam(const Korvo3::parallel::DenseWork& work) : m_cap(blas_threads(team_for(work))) {
  pthread_rwlock_rdlock(&calls());
}

LapackTeam::~LapackTeam() { pthread_rwlock_unlock(&g_calls); }

const Routines& routines() {
  if (const Routines* const found = g_loaded.load(std::memory_order_acquire)) return *found;
  // A fork waits until the load is over: a child forked in the middle would
  // find the loader's work half done, and the guard of `loaded` taken by a
  // thread it does not have, its first call waiting for that for ever.
  const CallsShared shared;
  // Never closed: other threads may be inside a routine at exit.
  static const Routines loaded = load();
  g_loaded.store(&loaded, std::memory_order_release);
  return loaded;
}

}  // namespace Utils::lapack
