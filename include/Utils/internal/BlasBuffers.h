#pragma once
// OpenBLAS's work buffers, mapped before a call can need them, or the call
// refused.
//
// The library's OpenBLAS keeps a pool of work buffers of kBlasBufferBytes
// of address space each: every BLAS call takes a free one for its length,
// and where none is free maps another, kept until the process exits. Where
// that mapping is refused (an address-space limit, RLIMIT_AS, that leaves
// less) the library retries it for ever, and the call never returns. Its
// load maps one buffer a thread of its starting count as well, and spins in
// the same way.
//
// So the threads that make calls at once are counted here, and the pool is
// grown to their number beforehand from the calling thread: the buffers
// that are missing are asked of the address space first, and mapped only
// where they fit. Under a limit no other thread is inside a call while the
// pool grows (growing takes its free buffers for a moment). Calls of other users of the same library (NumPy's) are not
// counted: they keep the buffers they hold for the length of their call.

#include <cstddef>

namespace Utils::lapack {

// The address space one buffer of the pool takes (Debian's 0.3.21 build).
inline constexpr size_t kBlasBufferBytes = size_t{128} << 20;

// The address space the library's load takes: a buffer per thread of its
// starting count (the OpenMP count it reads) and its code and tables.
size_t blas_load_bytes();

// Throws the sized std::bad_alloc where an address-space limit leaves less
// than blas_load_bytes() and the library is not in the process yet.
void check_room_to_load_blas();

// Held around calls that `wanted` threads make at once (a region's threads
// each making calls of one thread, or one thread making a call OpenBLAS
// runs on its own team, whose threads have buffers of their own): the
// pool then holds a free buffer for each of granted() threads, all of
// `wanted` where they fit, else those it holds already, waited for while
// other threads' calls hold every one. Where it holds none and cannot map
// one it throws the sized std::bad_alloc. While the pool holds enough, a
// counter's add and a load.
class BlasBuffers {
 public:
  explicit BlasBuffers(int wanted);
  ~BlasBuffers();
  BlasBuffers(const BlasBuffers&) = delete;
  BlasBuffers& operator=(const BlasBuffers&) = delete;
  int granted() const { return m_granted; }

 private:
  int m_granted;
};

// For tests: the buffers this process made sure the pool holds.
int blas_buffers_reserved();

// The calls lock's fork handlers run these: the pool's growth is taken
// before that lock, as a growing call takes them, so a child never copies
// it held.
void blas_buffers_before_fork();
void blas_buffers_after_fork_in_parent();
void blas_buffers_after_fork_in_child();

}  // namespace Utils::lapack
