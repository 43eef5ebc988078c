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
// route's own measure. Each limit sits where eight threads making calls of
// that size the long way stop taking longer than one thread making them
// (bench/small_calls.py --parts sweep, 4 cores), which is where one call
// takes some 20-40 us: below it, letting the lock go costs more than other
// threads gain; from it on, a call is long enough that they gain from
// running beside it.
namespace small_calls {

// Amplitudes of the state times gates of the circuit: 2^12 amplitudes and
// one gate keep the lock (20-25 us), 2^13 let it go (33-39 us; 8 threads
// the long way 0.98 times one thread's time).
inline constexpr double kStateEvolution = 8192;
// Elements of the density matrix times gates: 5 qubits and one gate keep
// it (25-32 us), 6 let it go (45-57 us; 0.97).
inline constexpr double kDensityEvolution = 4096;
// Elements of the unitary times gates: 5 qubits and one gate keep it
// (14 us), 6 let it go (24 us; 0.79).
inline constexpr double kUnitary = 4096;
// (input dimension x output dimension)^3 of the source channel, times the
// operators of a Kraus list: two-qubit channels keep it (2-17 us),
// three-qubit ones let it go (17-800 us).
inline constexpr double kChannelConversion = 65536;
// The same measure for a conversion into Kraus operators, whose
// eigen-decomposition costs more: one-qubit channels keep it (5-8 us),
// two-qubit ones let it go (32-37 us; 0.90).
inline constexpr double kKrausConversion = 4096;
// (input dimension x output dimension)^2, times the operators of a Kraus
// list: three-qubit channels keep it (6 us), four-qubit ones let it go
// (70-77 us; 0.79).
inline constexpr double kChannelEvolution = 65536;
// Side^3 of a matrix whose Hermitian check or decomposition a call makes
// (a density matrix made from data, is_valid, to_statevector; Matrix.L2 in
// rows x columns x the smaller of them): three qubits keep it (4-10 us),
// four let it go (16-40 us; 0.29-1.01).
inline constexpr double kHermitianDecomposition = 4096;
// Circuits times amplitudes times (gates + Pauli terms): 10 qubits, two
// gates and a term keep it (14-16 us), 11 let it go (20-26 us; 0.89).
inline constexpr double kExpectation = 4096;
// Parameter groups times amplitudes times (gates + Pauli terms): 9 qubits,
// two gates and a term keep it, 10 let it go (25-29 us; 0.82).
inline constexpr double kGradient = 2048;
// Parameter groups times gates of the template: 32 gates keep it (15 us),
// 64 let it go (23-25 us; 1.00).
inline constexpr double kCircuitCall = 64;
// Terms of a Pauli operator or Hamiltonian built from a dict, at about a
// microsecond each (read, parsed and merged): 16 keep it.
inline constexpr double kPauliTerms = 16;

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
