#pragma once
// Internal: the dense three- to five-qubit kernel on one instruction set's
// registers (Ops: DoubleLanes, FloatLanes and their 512-bit kin). A
// translation unit of the engine defines KORVO_DENSE_TARGET to the target
// attribute its Ops need (KORVO_AVX2, KORVO_AVX512) and includes this file
// once, so that the kernel is compiled for that instruction set in that unit
// alone and runs only after the unit's processor check.
//
// Layout: one call handles a batch of L groups (L lanes of a register).
// Member j of the L groups is held as one vector of real parts and one of
// imaginary parts, lane m belonging to group m, so each complex multiply-add
// is four lane-wise FMAs with broadcast matrix entries and every lane does
// useful work wherever the targets lie. When no target or control falls in
// the lowest log2(L) index bits, the L groups are neighbours and member j is
// one contiguous block of L amplitudes; otherwise the members are gathered
// and scattered one by one. Either way each lane sees the same sequence of
// operations, so neither the layout nor the register width changes the
// result.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"

#ifndef KORVO_DENSE_TARGET
#error "define KORVO_DENSE_TARGET to the kernel's target attribute before including DenseBatch.h"
#endif

namespace Korvo3::engine {
namespace {

// Rows are computed four at a time: eight independent accumulators keep both
// FMA pipes busy despite the FMA latency, and the column vectors are loaded
// once per four rows.
constexpr size_t kMaxRowBlock = 4;

// Applies the matrix w (row-major, interleaved real/imaginary) to the L groups
// whose base indices are lane_base[0..L) (only lane_base[0] when contiguous).
template <class Ops, size_t K>
KORVO_DENSE_TARGET void dense_batch(typename Ops::Scalar* amps, const uint64_t* lane_base, bool contiguous,
                            const uint64_t* offsets, const typename Ops::Scalar* w) {
  using S = typename Ops::Scalar;
  using V = typename Ops::Vec;
  constexpr size_t D = size_t{1} << K;
  constexpr size_t L = Ops::lanes;
  constexpr size_t kRowBlock = D < kMaxRowBlock ? D : kMaxRowBlock;
  alignas(64) S in_re[D][L];
  alignas(64) S in_im[D][L];

  if (contiguous) {
    for (size_t j = 0; j < D; ++j) {
      V re, im;
      Ops::split(amps + 2 * (lane_base[0] + offsets[j]), re, im);
      Ops::store(in_re[j], re);
      Ops::store(in_im[j], im);
    }
  } else {
    for (size_t j = 0; j < D; ++j)
      for (size_t m = 0; m < L; ++m) {
        const S* a = amps + 2 * (lane_base[m] + offsets[j]);
        in_re[j][m] = a[0];
        in_im[j][m] = a[1];
      }
  }

  for (size_t r0 = 0; r0 < D; r0 += kRowBlock) {
    V re[kRowBlock], im[kRowBlock];
    {
      const V col_re = Ops::load(in_re[0]), col_im = Ops::load(in_im[0]);
      for (size_t i = 0; i < kRowBlock; ++i) {
        const S* e = w + 2 * ((r0 + i) * D);
        const V a = Ops::broadcast(e), b = Ops::broadcast(e + 1);
        re[i] = Ops::fnmadd(b, col_im, Ops::mul(a, col_re));
        im[i] = Ops::fmadd(a, col_im, Ops::mul(b, col_re));
      }
    }
    for (size_t j = 1; j < D; ++j) {
      const V col_re = Ops::load(in_re[j]), col_im = Ops::load(in_im[j]);
      for (size_t i = 0; i < kRowBlock; ++i) {
        const S* e = w + 2 * ((r0 + i) * D + j);
        const V a = Ops::broadcast(e), b = Ops::broadcast(e + 1);
        re[i] = Ops::fmadd(a, col_re, re[i]);
        im[i] = Ops::fmadd(b, col_re, im[i]);
        re[i] = Ops::fnmadd(b, col_im, re[i]);
        im[i] = Ops::fmadd(a, col_im, im[i]);
      }
    }
    // Every member was read above, so rows go straight back to the state.
    for (size_t i = 0; i < kRowBlock; ++i) {
      const uint64_t offset = offsets[r0 + i];
      if (contiguous) {
        Ops::merge(amps + 2 * (lane_base[0] + offset), re[i], im[i]);
      } else {
        alignas(64) S out_re[L], out_im[L];
        Ops::store(out_re, re[i]);
        Ops::store(out_im, im[i]);
        for (size_t m = 0; m < L; ++m) {
          S* a = amps + 2 * (lane_base[m] + offset);
          a[0] = out_re[m];
          a[1] = out_im[m];
        }
      }
    }
  }
}

template <class Ops, size_t K>
void dense_batches(typename Ops::Scalar* amps, const parallel::GroupIndex& index, bool contiguous, int threads,
                   const uint64_t* offsets, const typename Ops::Scalar* w) {
  constexpr size_t L = Ops::lanes;
  parallel::for_range(index.count() / L, threads, [&](uint64_t first, uint64_t last, int) {
    uint64_t lane_base[L];
    for (uint64_t batch = first; batch < last; ++batch) {
      const uint64_t g = batch * L;
      if (contiguous)
        lane_base[0] = index.base(g);
      else
        for (size_t m = 0; m < L; ++m) lane_base[m] = index.base(g + m);
      dense_batch<Ops, K>(amps, lane_base, contiguous, offsets, w);
    }
  });
}

// The gate on the groups of `index` (at least Ops::lanes of them), three to
// five targets.
template <class Ops, class T>
void dense_on_lanes(StateView<T> state, const DenseGate<T>& gate, const parallel::GroupIndex& index) {
  // std::complex<T> is laid out as T[2]: the matrix read in place.
  const T* w = reinterpret_cast<const T*>(gate.matrix.data());
  const bool contiguous = gate.positions.front() >= Ops::lane_bits;
  const int threads = parallel::team(parallel::Work::dense_gate, uint64_t{1} << state.qubits);
  T* amps = reinterpret_cast<T*>(state.amps);
  switch (gate.targets.size()) {
    case 3: return dense_batches<Ops, 3>(amps, index, contiguous, threads, gate.offsets.data(), w);
    case 4: return dense_batches<Ops, 4>(amps, index, contiguous, threads, gate.offsets.data(), w);
    case 5: return dense_batches<Ops, 5>(amps, index, contiguous, threads, gate.offsets.data(), w);
    default: return dense_portable(state, gate);
  }
}

}  // namespace
}  // namespace Korvo3::engine
