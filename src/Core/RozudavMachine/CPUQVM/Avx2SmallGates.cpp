// One- and two-target matrices on 256-bit vectors, for gates that are bound
// by memory traffic. Registers hold consecutive amplitudes interleaved (2
// doubles or 4 floats per register), loaded and stored as they lie in memory.
// A target among the in-register index bits is handled by exchanging register
// halves or pairs (flip) and multiplying by per-lane coefficients, so no
// layout needs gathers. A control among those bits gives its lanes identity
// coefficients; other controls restrict the registers visited.
//
// Output register o = sum over input registers o' and flips x of
// C[o][o'][x] * flip_x(R[o']), where lane l of C holds the matrix entry that
// takes the amplitude at lane l ^ x of R[o'] to lane l of the output.

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "Avx2Lanes.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"

namespace Korvo3::engine {
namespace {

// Far enough ahead to cover memory latency at full bandwidth, near enough to
// stay in L1 until used.
constexpr size_t kPrefetchBytes = 2048;

template <size_t InnerMask>
constexpr size_t flip_count() {
  return size_t{1} << __builtin_popcount(static_cast<unsigned>(InnerMask));
}

// The flips are the subsets of InnerMask, in increasing order.
template <size_t InnerMask>
constexpr size_t nth_flip(size_t n) {
  size_t found = 0;
  for (size_t x = 0; x < 4; ++x)
    if ((x & ~InnerMask) == 0 && found++ == n) return x;
  return 0;
}

template <class Ops, size_t InnerMask, size_t... F>
KORVO_AVX2 inline void make_flips(typename Ops::Vec r, typename Ops::Vec* out, std::index_sequence<F...>) {
  ((out[F] = Ops::template flip<nth_flip<InnerMask>(F)>(r)), ...);
}

// coefs: for each (o, o', flip) a real-part and an imaginary-part register.
template <class Ops, size_t KO, size_t InnerMask>
KORVO_AVX2 void small_groups(typename Ops::Scalar* __restrict amps, const parallel::GroupIndex& index,
                             uint64_t first, uint64_t last, const uint64_t* __restrict offsets,
                             const typename Ops::Scalar* __restrict coefs) {
  using V = typename Ops::Vec;
  constexpr size_t O = size_t{1} << KO;
  constexpr size_t X = flip_count<InnerMask>();
  constexpr size_t W = Ops::width;
  const uint64_t run_mask = index.run_length() - 1;
  const size_t shift = index.stride_shift();
  uint64_t g = first;
  while (g < last) {
    const uint64_t run_end = std::min(last, (g | run_mask) + 1);
    const uint64_t base = index.base(g);
    for (uint64_t step = 0, length = run_end - g; step < length; ++step) {
      const uint64_t vb = base + (step << shift);
      V in[O * X], in_swapped[O * X];
      // A single sequential stream with one load per group leaves too few
      // cache misses in flight for the hardware prefetcher: without this hint
      // the loop took 1.4-1.7x the time of a plain in-place pass.
      if constexpr (O == 1)
        _mm_prefetch(reinterpret_cast<const char*>(amps + 2 * (vb + offsets[0])) + kPrefetchBytes, _MM_HINT_T0);
      for (size_t o = 0; o < O; ++o) {
        const V r = Ops::load(amps + 2 * (vb + offsets[o]));
        make_flips<Ops, InnerMask>(r, in + o * X, std::make_index_sequence<X>{});
        for (size_t f = 0; f < X; ++f) in_swapped[o * X + f] = Ops::swap_parts(in[o * X + f]);
      }
      V out[O];
      for (size_t o = 0; o < O; ++o) {
        const typename Ops::Scalar* c = coefs + 2 * W * (o * O * X);
        V real_sum = Ops::mul(Ops::load(c), in[0]);
        V imag_sum = Ops::mul(Ops::load(c + W), in_swapped[0]);
        for (size_t i = 1; i < O * X; ++i) {
          real_sum = Ops::fmadd(Ops::load(c + 2 * W * i), in[i], real_sum);
          imag_sum = Ops::fmadd(Ops::load(c + 2 * W * i + W), in_swapped[i], imag_sum);
        }
        out[o] = Ops::addsub(real_sum, imag_sum);
      }
      for (size_t o = 0; o < O; ++o) Ops::store(amps + 2 * (vb + offsets[o]), out[o]);
    }
    g = run_end;
  }
}

template <class Ops, size_t KO, size_t InnerMask>
void run_small(typename Ops::Scalar* amps, const parallel::GroupIndex& index, int threads,
               const uint64_t* offsets, const typename Ops::Scalar* coefs) {
  parallel::for_range(index.count(), threads, [&](uint64_t first, uint64_t last, int) {
    small_groups<Ops, KO, InnerMask>(amps, index, first, last, offsets, coefs);
  });
}

}  // namespace

template <class T>
void small_avx2(StateView<T> state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                const std::complex<T>* matrix) {
  using Ops = std::conditional_t<std::is_same_v<T, double>, DoubleComplex, FloatComplex>;
  constexpr size_t in_register = Ops::complex_bits;
  constexpr size_t lanes = size_t{1} << in_register;
  const size_t k = targets.size();
  const size_t d = size_t{1} << k;

  size_t inner_mask = 0, inner_controls = 0;
  uint64_t outer_controls = 0;
  std::vector<size_t> outer_targets, positions;
  for (size_t b = 0; b < k; ++b) {
    if (targets[b] < in_register)
      inner_mask |= size_t{1} << targets[b];
    else
      outer_targets.push_back(targets[b]);
  }
  for (size_t c : controls) {
    if (c < in_register)
      inner_controls |= size_t{1} << c;
    else
      outer_controls |= uint64_t{1} << c;
  }
  for (size_t q = 0; q < in_register; ++q) positions.push_back(q);
  for (size_t q : outer_targets) positions.push_back(q);
  for (size_t c : controls)
    if (c >= in_register) positions.push_back(c);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  if (positions.size() > state.qubits) {  // fewer amplitudes than one register covers
    if (k == 1) {
      const std::complex<T> m[4] = {matrix[0], matrix[1], matrix[2], matrix[3]};
      return general_single(state, targets[0], controls, m);
    }
    std::complex<T> m[16];
    for (size_t i = 0; i < 16; ++i) m[i] = matrix[i];
    return general_double(state, targets[0], targets[1], controls, m);
  }

  const size_t ko = outer_targets.size();
  const size_t outer = size_t{1} << ko;
  std::vector<uint64_t> offsets(outer, 0);
  for (size_t o = 0; o < outer; ++o)
    for (size_t b = 0; b < ko; ++b)
      if (o >> b & 1) offsets[o] |= uint64_t{1} << outer_targets[b];

  // Matrix index of the amplitude at lane `lane` of outer register `o`.
  auto matrix_index = [&](size_t o, size_t lane) {
    size_t index = 0, outer_bit = 0;
    for (size_t b = 0; b < k; ++b) {
      const size_t bit = targets[b] < in_register ? (lane >> targets[b]) & 1 : (o >> outer_bit++) & 1;
      index |= bit << b;
    }
    return index;
  };
  std::vector<size_t> flips;
  for (size_t x = 0; x < lanes; ++x)
    if ((x & ~inner_mask) == 0) flips.push_back(x);
  const size_t width = Ops::width;
  std::vector<T> coefs(2 * width * outer * outer * flips.size(), T(0));
  for (size_t o = 0; o < outer; ++o)
    for (size_t o2 = 0; o2 < outer; ++o2)
      for (size_t f = 0; f < flips.size(); ++f) {
        T* re = &coefs[2 * width * ((o * outer + o2) * flips.size() + f)];
        T* im = re + width;
        for (size_t lane = 0; lane < lanes; ++lane) {
          std::complex<T> c;
          if ((lane & inner_controls) != inner_controls)
            c = (o == o2 && flips[f] == 0) ? T(1) : T(0);
          else
            c = matrix[matrix_index(o, lane) * d + matrix_index(o2, lane ^ flips[f])];
          re[2 * lane] = re[2 * lane + 1] = c.real();
          im[2 * lane] = im[2 * lane + 1] = c.imag();
        }
      }

  const parallel::GroupIndex index(positions, outer_controls, state.qubits);
  const int threads = parallel::team(parallel::Work::gate, uint64_t{1} << state.qubits);
  T* amps = reinterpret_cast<T*>(state.amps);
  const uint64_t* off = offsets.data();
  const T* cf = coefs.data();
  if (ko == k) {
    if (k == 1) return run_small<Ops, 1, 0>(amps, index, threads, off, cf);
    return run_small<Ops, 2, 0>(amps, index, threads, off, cf);
  }
  if constexpr (in_register == 1) {
    if (k == 1) return run_small<Ops, 0, 1>(amps, index, threads, off, cf);
    return run_small<Ops, 1, 1>(amps, index, threads, off, cf);
  } else {
    switch ((k << 2) | inner_mask) {
      case (1 << 2) | 1: return run_small<Ops, 0, 1>(amps, index, threads, off, cf);
      case (1 << 2) | 2: return run_small<Ops, 0, 2>(amps, index, threads, off, cf);
      case (2 << 2) | 1: return run_small<Ops, 1, 1>(amps, index, threads, off, cf);
      case (2 << 2) | 2: return run_small<Ops, 1, 2>(amps, index, threads, off, cf);
      default: return run_small<Ops, 0, 3>(amps, index, threads, off, cf);
    }
  }
}

template void small_avx2<double>(StateView<double>, const std::vector<size_t>&, const std::vector<size_t>&,
                                 const std::complex<double>*);
template void small_avx2<float>(StateView<float>, const std::vector<size_t>&, const std::vector<size_t>&,
                                const std::complex<float>*);

}  // namespace Korvo3::engine
