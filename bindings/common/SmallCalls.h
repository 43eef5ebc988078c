#pragma once
// Small calls keep the interpreter lock. Letting it go and taking it back
// costs about as much as a call of a few microseconds, and with several
// Python threads making such calls every hand-over is contended: eight
// threads took several times what one thread took for the same calls.
// Below a size measured per route (the limits here, in the route's own
// measure; bench/small_calls.py), a call runs holding the lock, as NumPy's
// small calls do; from it on, it lets the lock go, and other Python threads
// run meanwhile.
//
// A call that keeps the lock waits for nothing: it takes its object's lock
// or busy mark only where no thread holds it, and otherwise goes the long
// way, which waits without the interpreter lock. It opens no cancellable
// call and runs apart from one its thread may be inside (a signal handler
// run from a checkpoint), so it never runs Python code: no other thread and
// no signal handler sees its object half changed. Nothing in it parks at
// exit, since it never asks for the interpreter lock.

#include <mutex>

#include "Core/BusyObjects.h"
#include "Core/Cancellation.h"
#include "Core/ForkSafeMutex.h"

namespace korvo_python {

// Sizes from which a route's calls let the interpreter lock go, each in the
// route's own measure. Each limit sits where one call on one thread takes
// some 15-30 us and eight threads making such calls the long way stop
// taking longer than one thread (bench/small_calls.py --parts sweep): below
// it, letting the lock go costs more than other threads gain; above it, a
// call is long enough that they gain from running beside it.
namespace small_calls {

// Amplitudes of the state times gates of the circuit: 2^11 amplitudes and
// one gate keep the lock (16 us), 2^12 let it go (24 us).
inline constexpr double kStateEvolution = 4096;
// Elements of the density matrix times gates: 5 qubits and one gate keep
// it (25 us), 6 let it go (38 us).
inline constexpr double kDensityEvolution = 4096;
// Elements of the unitary times gates: 6 qubits and one gate keep it
// (16 us), 7 let it go (57 us).
inline constexpr double kUnitary = 16384;
// (input dimension x output dimension)^3 of the source channel, times the
// operators of a Kraus list: two-qubit channels keep it (2-17 us),
// three-qubit ones let it go (17-400 us).
inline constexpr double kChannelConversion = 65536;
// The same measure for a conversion into Kraus operators, whose
// eigen-decomposition costs more: one-qubit channels keep it (3-5 us),
// two-qubit ones let it go (17-26 us).
inline constexpr double kKrausConversion = 4096;
// (input dimension x output dimension)^2, times the operators of a Kraus
// list: three-qubit channels keep it (4 us), four-qubit ones let it go
// (57 us).
inline constexpr double kChannelEvolution = 65536;
// Circuits times amplitudes times (gates + Pauli terms): 10 qubits, two
// gates and a term keep it (10 us), 12 let it go (27 us).
inline constexpr double kExpectation = 4096;
// Parameter groups times amplitudes times (gates + Pauli terms): 10 qubits,
// two gates and a term keep it (20 us), 12 let it go (60 us).
inline constexpr double kGradient = 4096;
// Parameter groups times gates of the template: 0.3 us a gate, so 64 gates
// take some 20 us.
inline constexpr double kCircuitCall = 64;

}  // namespace small_calls

// Runs `work` holding the interpreter lock, apart from any cancellable call
// of this thread.
template <class Work>
decltype(auto) kept(Work&& work) {
  const Korvo3::cancellation::Detached apart;
  return work();
}

// Runs `work` holding the interpreter lock when `small`; otherwise returns
// `long_way()`.
template <class Work, class LongWay>
decltype(auto) keeping_if(bool small, Work&& work, LongWay&& long_way) {
  if (small) return kept(work);
  return long_way();
}

// Runs `work` holding the interpreter lock and `object`'s busy mark when no
// other thread has marked it and `small()`, asked holding the mark, says
// so; otherwise returns `long_way()`, which waits for the mark without the
// interpreter lock. A mark of this thread's own raises InUseOnThisThread
// naming `what`.
template <class Small, class Work, class LongWay>
decltype(auto) claiming_if_small(const void* object, const char* what, Small&& small, Work&& work,
                                 LongWay&& long_way) {
  {
    const Korvo3::busy_objects::Claim claim(object, what, std::try_to_lock);
    if (claim.owns() && small()) return kept(work);
  }
  return long_way();
}

// Runs `work` holding the interpreter lock and `mutex` when `mutex` is free
// and `small()`, asked holding it, says so; otherwise returns `long_way()`,
// which waits for `mutex` without the interpreter lock. Sizes are asked
// holding the object's lock or mark because long calls read and change
// the object without the interpreter lock.
template <class Small, class Work, class LongWay>
decltype(auto) holding_if_small(Korvo3::ForkSafeMutex& mutex, const char* what, Small&& small, Work&& work,
                                LongWay&& long_way) {
  if (mutex.held_by_this_thread()) throw Korvo3::InUseOnThisThread(what);
  {
    const std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock() && small()) return kept(work);
  }
  return long_way();
}

}  // namespace korvo_python
