// Matrix-driven kernels: general 2x2 and 4x4 matrices, and dense matrices on
// any number of targets (the portable three- to five-qubit kernels included).

#include <algorithm>
#include <numeric>

#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3::engine {

// Returns the ascending, duplicate-free bit positions of targets and controls together, and sets
// control_mask to the control bits alone. Targets {3, 1} with control {4} give positions {1, 3, 4}
// and mask 16.
std::vector<size_t> group_positions(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                    uint64_t& control_mask) {
  control_mask = 0;
  for (size_t c : controls) control_mask |= uint64_t{1} << c;
  std::vector<size_t> positions(targets);
  positions.insert(positions.end(), controls.begin(), controls.end());
  std::sort(positions.begin(), positions.end());
  // A control listed twice would otherwise leave its position in the list twice; unique finds only
  // neighbours, hence the sort before it.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

parallel::GroupIndex make_groups(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                 size_t qubits) {
  uint64_t mask = 0;
  const std::vector<size_t> positions = group_positions(targets, controls, mask);
  return parallel::GroupIndex(positions, mask, qubits);
}

namespace {

// The gate's d x d working matrix; a large one (an oracle of many qubits) is
// asked of the memory account first.
template <class T>
std::vector<std::complex<T>> working_matrix(size_t k, size_t d) {
  // Five double-precision targets give d = 32, so 1024 entries of 16 bytes, or 16384 bytes.
  const size_t bytes = d * d * sizeof(std::complex<T>);
  if (bytes < kMeasuredAllocation) return std::vector<std::complex<T>>(d * d);
  const auto subject = [k] { return "the CPU engine: the matrix of a gate on " + std::to_string(k) + " qubits"; };
  return measured_vector<std::complex<T>>(d * d, subject);
}

}  // namespace

// Rewrites a gate from the caller's target order to ascending order, so the kernels can add
// offsets without knowing how the targets were listed. Bit p of a working index stands for the
// p-th smallest target; the matrix rows and columns are permuted to match. Targets must be
// distinct and the matrix must hold d x d entries, since neither is checked here.
template <class T>
DenseGate<T> prepare_dense(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                           const MatrixList& matrix, bool dagger) {
  const size_t k = targets.size();
  const size_t d = size_t{1} << k;
  DenseGate<T> gate;
  gate.matrix = working_matrix<T>(k, d);

  // order[p] is the listed position of the p-th smallest target.
  std::vector<size_t> order(k);
  std::iota(order.begin(), order.end(), size_t{0});
  // For targets {3, 1} order becomes {1, 0} and gate.targets {1, 3}.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
  gate.targets.resize(k);
  for (size_t p = 0; p < k; ++p) gate.targets[p] = targets[order[p]];

  // listed[i] is the caller's matrix index of the ascending-order index i.
  std::vector<size_t> listed(d, 0);
  gate.offsets.assign(d, 0);
  for (size_t i = 0; i < d; ++i)
    for (size_t p = 0; p < k; ++p)
      if (i >> p & 1) {
        // Continuing with targets {3, 1}: i = 1 means qubit 1 is set, which is the caller's index
        // 2 and amplitude offset 2; i = 2 means qubit 3, the caller's index 1 and offset 8.
        listed[i] |= size_t{1} << order[p];
        gate.offsets[i] |= uint64_t{1} << gate.targets[p];
      }

  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c)
      gate.matrix[r * d + c] = dagger ? narrow<T>(std::conj(matrix[listed[c] * d + listed[r]]))
                                      : narrow<T>(matrix[listed[r] * d + listed[c]]);

  // This call also fills gate.control_mask through its reference parameter.
  gate.positions = group_positions(targets, controls, gate.control_mask);
  return gate;
}

namespace {

// Gathers each group into a private buffer, multiplies it by the matrix and
// writes it back. D > 0 fixes the dimension at compile time (three to five
// targets); D = 0 serves any other dimension.
template <class T, size_t D>
void dense_groups(StateView<T> state, const DenseGate<T>& gate) {
  const size_t d = D ? D : gate.dimension();
  const std::complex<T>* w = gate.matrix.data();
  const parallel::GroupIndex index(gate.positions, gate.control_mask, state.qubits);
  const int threads = parallel::team(parallel::Work::dense_gate, uint64_t{1} << state.qubits);
  // One allocation shared by the team: each slot owns 2 * d reals. With d = 64 and 4 threads that
  // is 512 reals, and slot 2 starts at 256. It stays empty when D is fixed, because each range
  // then uses its own stack buffer.
  std::vector<T> heap_scratch(D ? 0 : 2 * d * static_cast<size_t>(threads));
  const uint64_t* offsets = gate.offsets.data();
  std::complex<T>* amps = state.amps;

  parallel::for_range(index.count(), threads, [&](uint64_t first, uint64_t last, int slot) {
    // The first d reals hold real parts and the next d imaginary parts. The length 1 for D = 0
    // only avoids a zero-sized array.
    alignas(32) T stack_scratch[D ? 2 * D : 1];
    T* a_re = D ? stack_scratch : heap_scratch.data() + 2 * d * static_cast<size_t>(slot);
    T* a_im = a_re + d;
    parallel::for_groups_in(index, first, last, [&](uint64_t base) {
      // The whole group is copied out before any result is stored, since every output row needs
      // all the old amplitudes.
      for (size_t j = 0; j < d; ++j) {
        const std::complex<T> a = amps[base + offsets[j]];
        a_re[j] = a.real();
        a_im[j] = a.imag();
      }
      for (size_t r = 0; r < d; ++r) {
        const std::complex<T>* row = w + r * d;
        T sum_re = 0, sum_im = 0;
        for (size_t j = 0; j < d; ++j) {
          // This is the complex product spelled out: (x + iy)(u + iv) adds xu - yv to the real sum
          // and xv + yu to the imaginary one.
          sum_re += row[j].real() * a_re[j] - row[j].imag() * a_im[j];
          sum_im += row[j].real() * a_im[j] + row[j].imag() * a_re[j];
        }
        amps[base + offsets[r]] = {sum_re, sum_im};
      }
    });
  });
}

}  // namespace

// Picks the fixed-size loop for three, four or five targets, where the dimension is 8, 16 or 32.
// Other sizes, such as 4 or 64, take the run-time dimension and the heap buffer.
template <class T>
void dense_portable(StateView<T> state, const DenseGate<T>& gate) {
  switch (gate.dimension()) {
    case 8: return dense_groups<T, 8>(state, gate);
    case 16: return dense_groups<T, 16>(state, gate);
    case 32: return dense_groups<T, 32>(state, gate);
    default: return dense_groups<T, 0>(state, gate);
  }
}

// Applies a row-major 2x2 matrix to pairs of amplitudes that differ only in bit q: m[0] and m[1]
// make the new amplitude with the bit clear, m[2] and m[3] the one with it set. The matrix {0, 1,
// 1, 0} therefore swaps each pair.
template <class T>
void general_single(StateView<T> state, size_t q, const std::vector<size_t>& controls, const std::complex<T> (&m)[4]) {
  const parallel::GroupIndex index = make_groups({q}, controls, state.qubits);
  const uint64_t step = uint64_t{1} << q;
  const std::complex<T> m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  std::complex<T>* amps = state.amps;
  parallel::for_each_group(index, parallel::team(parallel::Work::gate, uint64_t{1} << state.qubits), [=](uint64_t b) {
    // Both amplitudes are read before either is written, because each result depends on both.
    const std::complex<T> a0 = amps[b], a1 = amps[b + step];
    const std::complex<T> p = cmul(m0, a0), r = cmul(m1, a1), s = cmul(m2, a0), t = cmul(m3, a1);
    amps[b] = {p.real() + r.real(), p.imag() + r.imag()};
    amps[b + step] = {s.real() + t.real(), s.imag() + t.imag()};
  });
}

// Here q0 is the low bit of the matrix index and q1 the high bit, whichever qubit is larger. The
// offsets follow the caller's order, so the matrix needs no permutation as in prepare_dense; only
// the group positions get sorted, inside make_groups.
template <class T>
void general_double(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls,
                    const std::complex<T> (&m)[16]) {
  const parallel::GroupIndex index = make_groups({q0, q1}, controls, state.qubits);
  // With q0 = 3 and q1 = 0 the offsets are {0, 8, 1, 9}.
  const uint64_t off[4] = {0, uint64_t{1} << q0, uint64_t{1} << q1, (uint64_t{1} << q0) | (uint64_t{1} << q1)};
  std::complex<T> w[16];
  std::copy(m, m + 16, w);
  std::complex<T>* amps = state.amps;
  parallel::for_each_group(index, parallel::team(parallel::Work::gate, uint64_t{1} << state.qubits), [&](uint64_t b) {
    const std::complex<T> a[4] = {amps[b + off[0]], amps[b + off[1]], amps[b + off[2]], amps[b + off[3]]};
    for (int r = 0; r < 4; ++r) {
      T re = 0, im = 0;
      for (int j = 0; j < 4; ++j) {
        const std::complex<T> p = cmul(w[4 * r + j], a[j]);
        re += p.real();
        im += p.imag();
      }
      amps[b + off[r]] = {re, im};
    }
  });
}

// The template bodies live in this source file, so each precision used elsewhere has to be
// instantiated here. A new exported template must be added to this list.
#define KORVO_INSTANTIATE(T)                                                                                    \
  template DenseGate<T> prepare_dense<T>(const std::vector<size_t>&, const std::vector<size_t>&,                \
                                         const MatrixList&, bool);                                              \
  template void dense_portable<T>(StateView<T>, const DenseGate<T>&);                                           \
  template void general_single<T>(StateView<T>, size_t, const std::vector<size_t>&, const std::complex<T>(&)[4]); \
  template void general_double<T>(StateView<T>, size_t, size_t, const std::vector<size_t>&,                     \
                                  const std::complex<T>(&)[16]);
KORVO_INSTANTIATE(double)
KORVO_INSTANTIATE(float)
#undef KORVO_INSTANTIATE

}  // namespace Korvo3::engine
