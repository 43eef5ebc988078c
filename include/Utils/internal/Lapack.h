#pragma once
// The few LAPACK and BLAS routines the dense stages call, from the system's
// OpenBLAS built on GNU's OpenMP runtime, and the team a call runs on.
//
// That build opens its regions in the runtime the library uses and sizes
// each call's team by the calling thread's OpenMP thread count (one inside a
// region): a LapackTeam around a call gives it the team the library's rules
// give the same work (ParallelLoop.h), and its threads are the runtime's,
// idle after the call and let go before a fork like the library's own. Only
// the Fortran entry points are called, and no setting of the library is
// changed but the thread count a load finds too large (routines()): other
// copies of a BLAS in the process (a Python package's own) keep their names
// and settings apart.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/BlasBuffers.h"

namespace Utils::lapack {

using Complex = std::complex<double>;

// The routines as the library's OpenBLAS exports them (Fortran's calling
// convention: every argument by address, the lengths of character arguments
// appended).
struct Routines {
  int (*ilaenv)(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
                const int* n4, size_t name_length, size_t opts_length);
  void (*zlatrd)(const char* uplo, const int* n, const int* nb, Complex* a, const int* lda, double* e, Complex* tau,
                 Complex* w, const int* ldw, size_t uplo_length);
  void (*zhetd2)(const char* uplo, const int* n, Complex* a, const int* lda, double* d, double* e, Complex* tau,
                 int* info, size_t uplo_length);
  void (*zher2k)(const char* uplo, const char* trans, const int* n, const int* k, const Complex* alpha,
                 const Complex* a, const int* lda, const Complex* b, const int* ldb, const double* beta, Complex* c,
                 const int* ldc, size_t uplo_length, size_t trans_length);
  void (*zgemm)(const char* transa, const char* transb, const int* m, const int* n, const int* k, const Complex* alpha,
                const Complex* a, const int* lda, const Complex* b, const int* ldb, const Complex* beta, Complex* c,
                const int* ldc, size_t transa_length, size_t transb_length);
  void (*zgemv)(const char* trans, const int* m, const int* n, const Complex* alpha, const Complex* a, const int* lda,
                const Complex* x, const int* incx, const Complex* beta, Complex* y, const int* incy,
                size_t trans_length);
  void (*dsterf)(const int* n, double* d, double* e, int* info);
  void (*dstedc)(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
                 const int* lwork, int* iwork, const int* liwork, int* info, size_t compz_length);
  void (*zlabrd)(const int* m, const int* n, const int* nb, Complex* a, const int* lda, double* d, double* e,
                 Complex* tauq, Complex* taup, Complex* x, const int* ldx, Complex* y, const int* ldy);
  void (*zgebd2)(const int* m, const int* n, Complex* a, const int* lda, double* d, double* e, Complex* tauq,
                 Complex* taup, Complex* work, int* info);
  void (*dbdsdc)(const char* uplo, const char* compq, const int* n, double* d, double* e, double* u, const int* ldu,
                 double* vt, const int* ldvt, double* q, int* iq, double* work, int* iwork, int* info,
                 size_t uplo_length, size_t compq_length);
  void (*zunmbr)(const char* vect, const char* side, const char* trans, const int* m, const int* n, const int* k,
                 const Complex* a, const int* lda, const Complex* tau, Complex* c, const int* ldc, Complex* work,
                 const int* lwork, int* info, size_t vect_length, size_t side_length, size_t trans_length);
  void (*zunmqr)(const char* side, const char* trans, const int* m, const int* n, const int* k, const Complex* a,
                 const int* lda, const Complex* tau, Complex* c, const int* ldc, Complex* work, const int* lwork,
                 int* info, size_t side_length, size_t trans_length);
  void (*zgeqrf)(const int* m, const int* n, Complex* a, const int* lda, Complex* tau, Complex* work,
                 const int* lwork, int* info);
  void (*zgesdd)(const char* jobz, const int* m, const int* n, Complex* a, const int* lda, double* s, Complex* u,
                 const int* ldu, Complex* vt, const int* ldvt, Complex* work, const int* lwork, double* rwork,
                 int* iwork, int* info, size_t jobz_length);
  // OpenBLAS's own: the thread count it keeps for the process, and a work
  // buffer of its pool taken and given back (BlasBuffers.h).
  int (*openblas_get_num_threads)();
  void* (*blas_memory_alloc)(int position);
  void (*blas_memory_free)(void* buffer);
};

// The library is loaded at the first call, not linked: its 60 KB of
// thread-local storage would otherwise be carved from the stack of every
// thread of every program built on this one, a user's OpenMP threads with a
// small OMP_STACKSIZE included, which then cannot start. Loaded at run time
// its storage is allocated per thread that calls it. A copy already in the
// process (Debian's NumPy links the same file) is the one used. A fork
// waits for a load under way, as for a call. Throws std::runtime_error
// naming the library when it cannot be loaded. Not called inside a
// LapackTeam (the first call takes the same lock).
// Where OMP_NUM_THREADS is unset, OpenBLAS's count is lowered to the cores
// the process may run on where it loaded above them (every online core, in
// a process pinned to fewer), as NumPy's first threaded call would: the one
// change the library makes to it.
// OpenBLAS picks its kernels by the processor's model, and takes its oldest
// (SSE3, some eight times slower in products) for a model newer than its
// release: where the library loads it, OPENBLAS_CORETYPE is unset and it
// took those on a processor with AVX or more, its kernels are chosen again
// by the instruction set (OPENBLAS_CORETYPE set caps them, as it does for
// OpenBLAS itself). A copy that was already loaded keeps its choice.
const Routines& routines();

// What a failed load's error adds: which matrices need the library, and the
// package to install (SmallDecompositions.cpp, which knows the sides that
// need none).
std::string missing_library_hint();

// For tests of a missing library: `path` stands for the library's at its
// first load (a child process calls it before any LAPACK-backed call).
void load_from_for_tests(const char* path);

// The kernels OpenBLAS runs on (its core name), as it reports them.
std::string kernels();

// Rows of a step below which its LAPACK and BLAS calls run in the calling
// thread: there a step's regions (one per column of a panel) are so short
// that waking a team costs what it saves. On four free cores a team paid
// from about 384 rows and broke even at 256; beside busy loops the load
// watch gives one thread whatever the rows (bench/lapack_team_rows_bench.cpp,
// docs/threads-internals.md).
inline constexpr double kLapackTeamRows = 256;

// The thread count of one LAPACK or BLAS call on `work`. The stages' steps
// open a short OpenBLAS region for every column of a panel, hundreds of
// joins per call: they take the teams of the library's other short regions,
// the cores that other work leaves free (machine_team), and one thread
// below kLapackTeamRows or while the load watch cannot yet tell where other
// work runs (the first tens of milliseconds of a process); a LapackTeam runs its calls in the calling thread
// where a thread of its team starts late (lapack_team_is_late).
int team_for(const Korvo3::parallel::DenseWork& work);

// Whether the threads of a team of `team` start late now: they meet once in
// an empty region, and a thread that starts there kLapackLateNs or more
// after it opened shares its core with other work. OpenBLAS's regions on
// the same team would each wait for it at their joins, so the calls that
// follow run in the calling thread for kLateHoldNs.
bool lapack_team_is_late(int team);
inline constexpr int64_t kLapackLateNs = 250'000;

// How LAPACK's driver `name` (with options `opts`) blocks a reduction of a
// side of n (n2 its second dimension, -1 where it has none): the panel
// width, and the side below which it reduces column by column (ilaenv's
// specs 1 and 3; the whole side where it does not block).
struct Blocking {
  int panel = 1, crossover = 0;
};
Blocking blocking(const char* name, const char* opts, int n, int n2);

// The thread count a call on a team of `team` is made with. OpenBLAS keeps
// one count for the whole process, and a call made with another OpenMP count
// sets it, freeing the work buffers of the threads beyond the new count
// while a call of another thread (NumPy's on the same library, or one of
// ours) may still be working in them: that call's result is then wrong. So
// a call never changes the count (routines() lowers it once, as it loads):
// it takes OpenBLAS's count where the team has room for it, and otherwise
// runs in the calling thread alone, a call that reads no count.
int blas_threads(int team);

// Makes OpenBLAS's pool of work buffers hold up to `count` (each taken at
// once, then given back), a fork waiting meanwhile (BlasBuffers.h): each
// only where room_for_one() says one more mapping fits, for OpenBLAS maps
// one where none is free and retries a refused mapping for ever. Returns how
// many it took.
int hold_pool_buffers(int count, const std::function<bool()>& room_for_one);

// Opened around one call (or a few in a row): the calling thread's OpenMP
// count, which the library's OpenBLAS reads as its team, is
// blas_threads(team_for(work)), or 1 where that team's threads start late,
// until it closes; and a fork, or the exit of
// the process, waits until no thread is inside such a call.
// OpenBLAS's own locks and flags, taken by a thread that a fork does not
// copy, would stay taken in the child, whose first call would wait for
// them for ever. A call ends within a step (a second or so at most).
// `callers`: the threads that make calls at once, the calling thread's or
// those of a region it opens, each with a buffer of OpenBLAS's pool
// (BlasBuffers): callers() of them may, the rest of the region's work going
// to those threads; throws the sized std::bad_alloc where none may.
class LapackTeam {
 public:
  explicit LapackTeam(const Korvo3::parallel::DenseWork& work, int callers = 1);
  // Calls of one thread each, made in the calling thread or in the threads
  // of a region it opens (OpenBLAS runs those in the calling thread alone):
  // the calling thread's count is 1, and no call reads OpenBLAS's.
  struct OneThreadCalls {};
  explicit LapackTeam(OneThreadCalls, int callers = 1);
  ~LapackTeam();
  LapackTeam(const LapackTeam&) = delete;
  LapackTeam& operator=(const LapackTeam&) = delete;
  int callers() const { return m_buffers.granted(); }

 private:
  Korvo3::parallel::TeamCap m_cap;
  BlasBuffers m_buffers;
};

}  // namespace Utils::lapack
