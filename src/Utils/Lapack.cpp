#include "Utils/internal/Lapack.h"

#include <dlfcn.h>
#include <omp.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

void before_fork() {
  blas_buffers_before_fork();
  pthread_rwlock_wrlock(&g_calls);
}
void after_fork_in_parent() {
  pthread_rwlock_unlock(&g_calls);
  blas_buffers_after_fork_in_parent();
}
// The child's only thread is a copy of the one that took the lock, under
// another id: the lock is made anew, open.
void after_fork_in_child() {
  make_calls_lock();
  blas_buffers_after_fork_in_child();
}

// At exit the dynamic linker runs OpenBLAS's destructors, which free its
// buffers, after the program's exit handlers, while a thread of the program
// may still be inside a call. This handler waits for the calls in flight and
// holds back later ones for good, as a fork does for its length. A call ends
// within a step; a thread that never comes back (one that exits from inside
// a call) is waited for no longer than kExitWaitSeconds.
constexpr time_t kExitWaitSeconds = 60;

void before_exit() {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += kExitWaitSeconds;
  pthread_rwlock_timedwrlock(&g_calls, &until);
}

// The lock, made with its fork and exit handlers at the first call: a
// program's own static objects may call before the library's static
// initialisation.
pthread_rwlock_t& calls() {
  [[maybe_unused]] static const int ready = [] {
    make_calls_lock();
    std::atexit(&before_exit);
    return pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
  }();
  return g_calls;
}

// Made while the library starts as well: a fork that came while another
// thread registered the handlers would copy the guard above half taken, and
// the child's first call would wait on it for ever.
[[maybe_unused]] const bool g_calls_made_at_start = (calls(), true);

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


// The library as the build found it; a test may name another before the
// first load (load_from_for_tests).
std::atomic<const char*> g_path{KORVO_OPENBLAS_PATH};

void* symbol(void* library, const char* name) {
  void* const address = dlsym(library, name);
  if (address == nullptr) throw std::runtime_error(std::string("LAPACK: ") + g_path.load() + " has no " + name);
  return address;
}

template <class Function>
void bind_symbol(Function& function, void* library, const char* name) {
  function = reinterpret_cast<Function>(symbol(library, name));
}

// OpenBLAS's name for the best kernels this processor's instruction set
// runs, as its own choice names them for the models it knows; none below AVX.
const char* kernels_for_instruction_set() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq"))
    return __builtin_cpu_supports("avx512bf16") ? "Cooperlake" : "SkylakeX";
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "Haswell";
  if (__builtin_cpu_supports("avx")) return "Sandybridge";
  return nullptr;
}

// Chooses the kernels of a copy this load brought in again, where it fell
// back to its oldest ones. Its choice is made anew by its own routine, which
// reads OPENBLAS_CORETYPE: the variable is set for that moment only, and
// nothing has run on the copy yet.
void choose_kernels_again(void* library) {
  const char* const wanted = kernels_for_instruction_set();
  auto* const core = reinterpret_cast<char* (*)()>(dlsym(library, "openblas_get_corename"));
  auto** const table = reinterpret_cast<void**>(dlsym(library, "gotoblas"));
  auto* const choose = reinterpret_cast<void (*)()>(dlsym(library, "gotoblas_dynamic_init"));
  if (wanted == nullptr || core == nullptr || table == nullptr || choose == nullptr) return;
  if (std::string(core()) != "Prescott" || std::getenv("OPENBLAS_CORETYPE") != nullptr) return;
  setenv("OPENBLAS_CORETYPE", wanted, 0);
  const void* const before = *table;
  *table = nullptr;
  choose();
  if (*table == nullptr) *table = const_cast<void*>(before);
  unsetenv("OPENBLAS_CORETYPE");
}

// OpenBLAS starts with the count OMP_NUM_THREADS names, as the OpenMP
// runtime does, else with every online core, where the runtime counts the
// cores the process may run on: a process pinned to fewer then holds a count
// that no team of the library has room for (blas_threads), and every call
// would run on one thread until a NumPy call in a thread of the runtime's
// count set it to that. The count is lowered to it here, as that first call
// would: the threads of that count (NumPy's) keep it from then on, so it
// never changes under a call of theirs. A count below it (set by the user)
// stays: raising it would be undone under the library's calls by the next
// call of the thread that set it. (Read without starting a thread: a thread
// that has ended leaves its stack and heap reserved in the process.)
void fit_count_to_starting_team(void* library, const Routines& found) {
  const char* const named = std::getenv("OMP_NUM_THREADS");
  if (named != nullptr && *named != '\0') return;
  auto* const set_count = reinterpret_cast<void (*)(int)>(dlsym(library, "openblas_set_num_threads"));
  const int cores = Korvo3::parallel::usable_cores();
  if (set_count == nullptr || found.openblas_get_num_threads() <= cores) return;
  const int own = omp_get_max_threads();
  set_count(cores);
  omp_set_num_threads(own);  // OpenBLAS sets the calling thread's count as well
}

Routines load() {
  const char* const path = g_path.load();
  const bool loaded_before = dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr;
  if (!loaded_before) check_room_to_load_blas();
  void* const library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* const reason = dlerror();
    throw std::runtime_error(std::string("LAPACK: cannot load ") + path + ": " +
                             (reason != nullptr ? reason : "unknown error") + "; " + missing_library_hint());
  }
  if (!loaded_before) choose_kernels_again(library);
  Routines found{};
  bind_symbol(found.ilaenv, library, "ilaenv_");
  bind_symbol(found.zlatrd, library, "zlatrd_");
  bind_symbol(found.zhetd2, library, "zhetd2_");
  bind_symbol(found.zher2k, library, "zher2k_");
  bind_symbol(found.zgemm, library, "zgemm_");
  bind_symbol(found.zgemv, library, "zgemv_");
  bind_symbol(found.dsterf, library, "dsterf_");
  bind_symbol(found.dstedc, library, "dstedc_");
  bind_symbol(found.zunmqr, library, "zunmqr_");
  bind_symbol(found.zlabrd, library, "zlabrd_");
  bind_symbol(found.zgebd2, library, "zgebd2_");
  bind_symbol(found.dbdsdc, library, "dbdsdc_");
  bind_symbol(found.zunmbr, library, "zunmbr_");
  bind_symbol(found.zgesdd, library, "zgesdd_");
  bind_symbol(found.zgeqrf, library, "zgeqrf_");
  bind_symbol(found.openblas_get_num_threads, library, "openblas_get_num_threads");
  bind_symbol(found.blas_memory_alloc, library, "blas_memory_alloc");
  bind_symbol(found.blas_memory_free, library, "blas_memory_free");
  fit_count_to_starting_team(library, found);
  return found;
}

}  // namespace

void load_from_for_tests(const char* path) { g_path.store(path); }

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

namespace {

// Until when the stages' calls run in the calling thread, after a team of
// theirs was seen starting late.
std::atomic<int64_t> g_alone_until_ns{0};

}  // namespace

bool lapack_team_is_late(int team) {
  namespace parallel = Korvo3::parallel;
  if (team <= 1) return false;
  if (parallel::steady_ns() < g_alone_until_ns.load(std::memory_order_relaxed)) return true;
  std::atomic<int> late{0};
  const int64_t opened = parallel::steady_ns();
#pragma omp parallel num_threads(team)
  {
    if (omp_get_thread_num() != 0 && parallel::steady_ns() - opened >= kLapackLateNs)
      late.fetch_add(1, std::memory_order_relaxed);
  }
  if (late.load() == 0) return false;
  const int64_t now = parallel::steady_ns();
  g_alone_until_ns.store(now + parallel::kLateHoldNs, std::memory_order_relaxed);
  parallel::note_late_threads(team, late.load());
  return true;
}

int team_for(const Korvo3::parallel::DenseWork& work) {
  namespace parallel = Korvo3::parallel;
  const bool few_rows = parallel::team_rules().break_even && work.rows < kLapackTeamRows;
  if (few_rows || work.largest_product() < parallel::kEigenRegionWork) return 1;
  // Until the counters tell where other work runs, a neighbour on one of
  // the team's cores would hold up every short region: one thread then.
  if (parallel::team_rules().watch_load && !parallel::load_read_from_counters()) return 1;
  return parallel::machine_team(omp_get_max_threads());
}

int blas_threads(int team) {
  if (team <= 1) return 1;
  const int current = routines().openblas_get_num_threads();
  return team >= current ? current : 1;
}

namespace {

int call_threads(const Korvo3::parallel::DenseWork& work) {
  const int threads = blas_threads(team_for(work));
  if (threads <= 1 || !Korvo3::parallel::team_rules().watch_load) return threads;
  return lapack_team_is_late(threads) ? 1 : threads;
}

}  // namespace

// The count and the buffers are had before the lock is taken: a first load
// takes it too.
LapackTeam::LapackTeam(const Korvo3::parallel::DenseWork& work, int callers)
    : m_cap(call_threads(work)), m_buffers(callers) {
  pthread_rwlock_rdlock(&calls());
}

LapackTeam::LapackTeam(OneThreadCalls, int callers) : m_cap(1), m_buffers(callers) { pthread_rwlock_rdlock(&calls()); }

int hold_pool_buffers(int count, const std::function<bool()>& room_for_one) {
  const Routines& call = routines();
  const CallsShared shared;
  std::vector<void*> held;
  held.reserve(static_cast<size_t>(count));
  while (int(held.size()) < count && room_for_one()) held.push_back(call.blas_memory_alloc(0));
  for (void* buffer : held) call.blas_memory_free(buffer);
  return int(held.size());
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

std::string kernels() {
  void* const library = dlopen(g_path.load(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return "";
  auto* const core = reinterpret_cast<char* (*)()>(dlsym(library, "openblas_get_corename"));
  std::string name = core != nullptr ? core() : "";
  dlclose(library);
  return name;
}

}  // namespace Utils::lapack
