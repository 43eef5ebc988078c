// Dense three- to five-qubit gates on 256-bit vectors. The library is built
// for the baseline instruction set; only the functions marked KORVO_AVX2 use
// AVX2/FMA, and they run only after is_supported_avx2() said yes.
//
// Layout: one call handles a batch of L groups (L = 4 doubles or 8 floats per
// register). Member j of the L groups is held as one vector of real parts and
// one of imaginary parts, lane m belonging to group m, so each complex
// multiply-add is four lane-wise FMAs with broadcast matrix entries and every
// lane does useful work wherever the targets lie. When no target or control
// falls in the lowest log2(L) index bits, the L groups are neighbours and
// member j is one contiguous block of L amplitudes (a cache line); otherwise
// the members are gathered and scattered one by one. Either way each lane sees
// the same sequence of operations, so the layout never changes the result.

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"

#include <type_traits>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Avx2Lanes.h"
#include "EngineKernels.h"

namespace Korvo3 {
namespace engine {
namespace {

// Rows are computed four at a time: eight independent accumulators keep both
// FMA pipes busy despite the FMA latency, and the column vectors are loaded
// once per four rows.
constexpr size_t kMaxRowBlock = 4;

// Applies the matrix w (row-major, interleaved real/imaginary) to the L groups
// whose base indices are lane_base[0..L) (only lane_base[0] when contiguous).
template <class Ops, size_t K>
KORVO_AVX2 void dense_batch(typename Ops::Scalar* amps, const uint64_t* lane_base, bool contiguous,
                            const uint64_t* offsets, const typename Ops::Scalar* w) {
  using S = typename Ops::Scalar;
  using V = typename Ops::Vec;
  constexpr size_t D = size_t{1} << K;
  constexpr size_t L = Ops::lanes;
  constexpr size_t kRowBlock = D < kMaxRowBlock ? D : kMaxRowBlock;
  alignas(32) S in_re[D][L];
  alignas(32) S in_im[D][L];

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
        alignas(32) S out_re[L], out_im[L];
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

}  // namespace

template <class T>
void dense_avx2(StateView<T> state, const DenseGate<T>& gate) {
  using Ops = std::conditional_t<std::is_same_v<T, double>, DoubleLanes, FloatLanes>;
  const size_t k = gate.targets.size();
  const parallel::GroupIndex index(gate.positions, gate.control_mask, state.qubits);
  if (index.count() < Ops::lanes) return dense_portable(state, gate);

  std::vector<T> w(2 * gate.matrix.size());
  for (size_t i = 0; i < gate.matrix.size(); ++i) {
    w[2 * i] = gate.matrix[i].real();
    w[2 * i + 1] = gate.matrix[i].imag();
  }
  const bool contiguous = gate.positions.front() >= Ops::lane_bits;
  const int threads = parallel::team(parallel::Work::dense_gate, uint64_t{1} << state.qubits);
  T* amps = reinterpret_cast<T*>(state.amps);
  switch (k) {
    case 3: return dense_batches<Ops, 3>(amps, index, contiguous, threads, gate.offsets.data(), w.data());
    case 4: return dense_batches<Ops, 4>(amps, index, contiguous, threads, gate.offsets.data(), w.data());
    case 5: return dense_batches<Ops, 5>(amps, index, contiguous, threads, gate.offsets.data(), w.data());
    default: return dense_portable(state, gate);
  }
}

template void dense_avx2<double>(StateView<double>, const DenseGate<double>&);
template void dense_avx2<float>(StateView<float>, const DenseGate<float>&);

namespace {

template <class T>
void checked_dense(std::vector<std::complex<T>>& state, const std::vector<size_t>& qubits,
                   const std::vector<std::complex<double>>& matrix, bool dagger, size_t qubits_num,
                   const std::vector<size_t>& controls, size_t k, const char* caller) {
  check_target_count(qubits.size(), k, caller);
  check_state(qubits_num, state.size(), caller);
  check_targets(qubits, qubits_num, caller);
  check_controls(controls, qubits, qubits_num, caller);
  check_matrix(matrix.size(), k, caller);
  const DenseGate<T> gate = prepare_dense<T>(qubits, controls, matrix, dagger);
  const StateView<T> view{state.data(), qubits_num};
  if (internal::hardware_supports_avx2())
    dense_avx2(view, gate);
  else
    dense_portable(view, gate);
}

}  // namespace
}  // namespace engine

template <typename StateVector, typename T>
void CPUAvx2<StateVector, T>::_three_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits,
                                                     const matrix_type& matrix, bool dagger, size_t qubits_num,
                                                     const std::vector<size_t>& controls) {
  engine::checked_dense<T>(state, qubits, matrix, dagger, qubits_num, controls, 3, __func__);
}

template <typename StateVector, typename T>
void CPUAvx2<StateVector, T>::_four_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits,
                                                    const matrix_type& matrix, bool dagger, size_t qubits_num,
                                                    const std::vector<size_t>& controls) {
  engine::checked_dense<T>(state, qubits, matrix, dagger, qubits_num, controls, 4, __func__);
}

template <typename StateVector, typename T>
void CPUAvx2<StateVector, T>::_five_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits,
                                                    const matrix_type& matrix, bool dagger, size_t qubits_num,
                                                    const std::vector<size_t>& controls) {
  engine::checked_dense<T>(state, qubits, matrix, dagger, qubits_num, controls, 5, __func__);
}

template class CPUAvx2<std::vector<std::complex<double>>, double>;
template class CPUAvx2<std::vector<std::complex<float>>, float>;

}  // namespace Korvo3
