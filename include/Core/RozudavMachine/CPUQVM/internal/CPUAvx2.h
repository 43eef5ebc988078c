#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace Korvo3 {

// True when the processor offers AVX2 and FMA and the operating system saves
// the 256-bit registers; tested once per process. False while the portable
// kernels are forced (see internal::force_portable_kernels).
bool is_supported_avx2();
// True when, besides, the processor offers AVX-512F and the operating system
// saves the 512-bit registers: the dense three- to five-qubit gates then run
// on 512-bit vectors (the same results as on 256-bit ones). False while the
// portable or the AVX2 kernels are forced.
bool is_supported_avx512();

namespace internal {
// C++-only switch for tests and benchmarks: route three- to five-qubit gates
// to the portable kernels even on processors with AVX2/FMA.
void force_portable_kernels(bool force);
// C++-only switch for tests and benchmarks: keep the dense gates on the AVX2
// kernel even on processors with AVX-512F.
void force_avx2_kernels(bool force);
// The processor and operating-system answers alone, ignoring the switches.
bool hardware_supports_avx2();
bool hardware_supports_avx512();
}  // namespace internal

// Three- to five-qubit dense gates on 256-bit vectors with fused multiply-add.
// Each call packs 4 (double) or 8 (float) groups of 2^k amplitudes into the
// lanes, so every lane does useful work wherever the targets lie; bit k of the
// matrix index belongs to the k-th listed target, as in the portable kernels.
// Where the processor lacks AVX2/FMA the portable kernel runs instead; where
// it has AVX-512F the 512-bit kernel, unless forced off.
template <typename StateVector, typename T>
class CPUAvx2 {
 public:
  using matrix_type = std::vector<std::complex<double>>;

  void _three_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits, const matrix_type& matrix,
                              bool dagger, size_t qubits_num, const std::vector<size_t>& controls);
  void _four_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits, const matrix_type& matrix,
                             bool dagger, size_t qubits_num, const std::vector<size_t>& controls);
  void _five_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits, const matrix_type& matrix,
                             bool dagger, size_t qubits_num, const std::vector<size_t>& controls);
};

extern template class CPUAvx2<std::vector<std::complex<double>>, double>;
extern template class CPUAvx2<std::vector<std::complex<float>>, float>;

}  // namespace Korvo3
