// Kernels for the gate kinds that need no general matrix product: exchanges,
// sign flips and at most two products per amplitude. In the two-qubit kinds
// the first qubit is the high bit of the matrix index (the control of CNOT
// and CU), so a01 is the amplitude with only q1 set and a10 the one with q0.

#include <utility>

#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"

namespace Korvo3::engine {
namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;
// Marks kernels that change amplitudes in place without mixing them, so that parallel::team can
// size their threads apart from other gates.
constexpr parallel::Work kDiagonal = parallel::Work::diagonal;

// Calls kernel once for each pair of amplitudes that differ only in bit q, the one with the bit
// clear first. With q = 2 the step is 4, so base 1 gives amplitudes 1 and 5.
template <class T, class Kernel>
void for_pairs(StateView<T> state, size_t q, const std::vector<size_t>& controls, Kernel kernel,
               parallel::Work work = parallel::Work::gate) {
  const parallel::GroupIndex index = make_groups({q}, controls, state.qubits);
  const uint64_t step = uint64_t{1} << q;
  std::complex<T>* amps = state.amps;
  // The pairs are disjoint, so kernels on different threads never write the same amplitude. The
  // team is chosen from the whole state's size, even when controls leave fewer groups.
  parallel::for_each_group(index, parallel::team(work, uint64_t{1} << state.qubits),
                           [=](uint64_t b) { kernel(amps[b], amps[b + step]); });
}

// Calls kernel with the amplitudes in matrix index order 00, 01, 10, 11. With q0 = 0 and q1 = 2,
// high is 1 and low is 4, so a01 lies at b + 4 and a10 at b + 1, whichever qubit number is larger.
template <class T, class Kernel>
void for_quads(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls, Kernel kernel,
               parallel::Work work = parallel::Work::gate) {
  const parallel::GroupIndex index = make_groups({q0, q1}, controls, state.qubits);
  const uint64_t high = uint64_t{1} << q0, low = uint64_t{1} << q1;
  std::complex<T>* amps = state.amps;
  parallel::for_each_group(index, parallel::team(work, uint64_t{1} << state.qubits), [=](uint64_t b) {
    kernel(amps[b], amps[b + low], amps[b + high], amps[b + high + low]);
  });
}

// Conjugates but does not transpose: for an off-diagonal entry of an adjoint the caller must pass
// the mirrored index, as CU does.
template <class T>
std::complex<T> entry(const MatrixList& matrix, size_t i, bool conjugate) {
  return narrow<T>(conjugate ? std::conj(matrix[i]) : matrix[i]);
}

template <class T>
std::complex<T> add(const std::complex<T>& a, const std::complex<T>& b) {
  return {a.real() + b.real(), a.imag() + b.imag()};
}

}  // namespace

// Returns true once the kind is handled and false, with the state untouched, when it has no kernel
// here. Only T, U1, P, Z1 and RZ read the matrix.
template <class T>
bool named_single(StateView<T> state, size_t q, const std::vector<size_t>& controls, const MatrixList& matrix,
                  bool dagger, GateType type) {
  using C = std::complex<T>;
  switch (type) {
    case GateType::I:
    case GateType::BARRIER:
    case GateType::ECHO:
      return true;
    case GateType::X:
      for_pairs(state, q, controls, [](C& a0, C& a1) { std::swap(a0, a1); });
      return true;
    case GateType::Y:
      for_pairs(state, q, controls, [](C& a0, C& a1) {
        // The new a1 needs the old a0, which the next line overwrites. The pair becomes (-i * a1,
        // i * a0), written as swaps of real and imaginary parts: (1, 0) turns into (0, i).
        const C old0 = a0;
        a0 = {a1.imag(), -a1.real()};
        a1 = {-old0.imag(), old0.real()};
      });
      return true;
    case GateType::Z:
      for_pairs(state, q, controls, [](C&, C& a1) { a1 = -a1; }, kDiagonal);
      return true;
    case GateType::S:
      // Multiplying x + iy by i gives -y + ix, and by -i gives y - ix, so neither direction needs
      // a product.
      if (dagger)
        for_pairs(state, q, controls, [](C&, C& a1) { a1 = {a1.imag(), -a1.real()}; }, kDiagonal);
      else
        for_pairs(state, q, controls, [](C&, C& a1) { a1 = {-a1.imag(), a1.real()}; }, kDiagonal);
      return true;
    case GateType::T:
    case GateType::U1:
    case GateType::P: {
      const C m3 = entry<T>(matrix, 3, dagger);
      for_pairs(state, q, controls, [m3](C&, C& a1) { a1 = cmul(m3, a1); }, kDiagonal);
      return true;
    }
    case GateType::Z1:
    case GateType::RZ: {
      const C m0 = entry<T>(matrix, 0, dagger), m3 = entry<T>(matrix, 3, dagger);
      for_pairs(
          state, q, controls,
          [m0, m3](C& a0, C& a1) {
            a0 = cmul(m0, a0);
            a1 = cmul(m3, a1);
          },
          kDiagonal);
      return true;
    }
    case GateType::H: {
      const T c = static_cast<T>(kHalfSqrt2);
      for_pairs(state, q, controls, [c](C& a0, C& a1) {
        // Both results are formed before either amplitude is written, since each depends on both
        // old values.
        const C sum = add(a0, a1), difference = add(a0, -a1);
        a0 = {sum.real() * c, sum.imag() * c};
        a1 = {difference.real() * c, difference.imag() * c};
      });
      return true;
    }
    default:
      return false;
  }
}

// The return value means the same as in named_single. CNOT, CZ and SWAP ignore both the matrix and
// the dagger, being their own adjoints.
template <class T>
bool named_double(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls,
                  const MatrixList& matrix, bool dagger, GateType type) {
  using C = std::complex<T>;
  switch (type) {
    case GateType::CNOT:
      // Only the half of the group with q0 set changes: X on q1 under the control q0.
      for_quads(state, q0, q1, controls, [](C&, C&, C& a10, C& a11) { std::swap(a10, a11); });
      return true;
    case GateType::CZ:
      for_quads(state, q0, q1, controls, [](C&, C&, C&, C& a11) { a11 = -a11; }, kDiagonal);
      return true;
    case GateType::CP: {
      const C m15 = entry<T>(matrix, 15, dagger);
      for_quads(state, q0, q1, controls, [m15](C&, C&, C&, C& a11) { a11 = cmul(m15, a11); }, kDiagonal);
      return true;
    }
    case GateType::SWAP:
      for_quads(state, q0, q1, controls, [](C&, C& a01, C& a10, C&) { std::swap(a01, a10); });
      return true;
    case GateType::ISWAP: {
      // The adjoint of iSWAP has -i where iSWAP has i.
      const C m6 = dagger ? C(0, -1) : narrow<T>(matrix[6]);
      const C m9 = dagger ? C(0, -1) : narrow<T>(matrix[9]);
      for_quads(state, q0, q1, controls, [m6, m9](C&, C& a01, C& a10, C&) {
        // Saved because a01 is overwritten before a10 is computed from it.
        const C old01 = a01;
        a01 = cmul(m6, a10);
        a10 = cmul(m9, old01);
      });
      return true;
    }
    case GateType::SQISWAP: {
      // The diagonal entries are real for this kind, so only the
      // off-diagonal ones change under the adjoint.
      const C m5 = narrow<T>(matrix[5]), m10 = narrow<T>(matrix[10]);
      // The two entries are conjugated but keep their places, which matches the adjoint as long as
      // they are equal.
      const C m6 = entry<T>(matrix, 6, dagger), m9 = entry<T>(matrix, 9, dagger);
      for_quads(state, q0, q1, controls, [=](C&, C& a01, C& a10, C&) {
        const C old01 = a01;
        a01 = add(cmul(m5, old01), cmul(m6, a10));
        a10 = add(cmul(m9, old01), cmul(m10, a10));
      });
      return true;
    }
    case GateType::CU: {
      const C m10 = entry<T>(matrix, 10, dagger), m15 = entry<T>(matrix, 15, dagger);
      // The adjoint exchanges the off-diagonal entries as well as conjugating them: with the
      // dagger, m11 is conj(matrix[14]) and m14 is conj(matrix[11]).
      const C m11 = entry<T>(matrix, dagger ? 14 : 11, dagger), m14 = entry<T>(matrix, dagger ? 11 : 14, dagger);
      for_quads(state, q0, q1, controls, [=](C&, C&, C& a10, C& a11) {
        const C old10 = a10;
        // The a11 read here is still the old value, so only a10 needs a saved copy.
        a10 = add(cmul(m10, old10), cmul(m11, a11));
        a11 = add(cmul(m14, old10), cmul(m15, a11));
      });
      return true;
    }
    default:
      return false;
  }
}

// The kernels are defined in this source file, so both precisions must be instantiated here for
// route_single and route_double to link.
#define KORVO_INSTANTIATE(T)                                                                                 \
  template bool named_single<T>(StateView<T>, size_t, const std::vector<size_t>&, const MatrixList&, bool,   \
                                GateType);                                                                   \
  template bool named_double<T>(StateView<T>, size_t, size_t, const std::vector<size_t>&, const MatrixList&, \
                                bool, GateType);
KORVO_INSTANTIATE(double)
KORVO_INSTANTIATE(float)
#undef KORVO_INSTANTIATE

}  // namespace Korvo3::engine
