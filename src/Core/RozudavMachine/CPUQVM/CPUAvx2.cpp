// Dense three- to five-qubit gates on 256-bit vectors (DenseBatch.h). The
// library is built for the baseline instruction set; only the functions
// marked KORVO_AVX2 use AVX2/FMA, and they run only after is_supported_avx2()
// said yes.

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"

#include <type_traits>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Avx2Lanes.h"
#include "EngineKernels.h"

// Must stand before the include, because DenseBatch.h puts this attribute on dense_batch and stops
// the build when it is undefined.
#define KORVO_DENSE_TARGET KORVO_AVX2
#include "DenseBatch.h"

namespace Korvo3 {
namespace engine {

template <class T>
void dense_avx2(StateView<T> state, const DenseGate<T>& gate) {
  using Ops = std::conditional_t<std::is_same_v<T, double>, DoubleLanes, FloatLanes>;
  // The positions hold targets and controls together, so each control halves the number of groups:
  // 6 qubits with three targets and one control leave 2^(6-4) = 4 groups.
  const parallel::GroupIndex index(gate.positions, gate.control_mask, state.qubits);
  // dense_batches runs count / lanes batches, so with fewer groups than lanes it would run none
  // and leave the state unchanged. The 4 groups above fill the 4 double lanes but not the 8 float
  // lanes.
  if (index.count() < Ops::lanes) return dense_portable(state, gate);
  dense_on_lanes<Ops>(state, gate, index);
}

template void dense_avx2<double>(StateView<double>, const DenseGate<double>&);
template void dense_avx2<float>(StateView<float>, const DenseGate<float>&);

template <class T>
void dense_vector(StateView<T> state, const DenseGate<T>& gate) {
  // Nothing here tests for AVX2, so the caller must have done so. force_avx2_kernels makes this
  // test false even where the processor has AVX-512F.
  if (is_supported_avx512())
    dense_avx512(state, gate);
  else
    dense_avx2(state, gate);
}

template void dense_vector<double>(StateView<double>, const DenseGate<double>&);
template void dense_vector<float>(StateView<float>, const DenseGate<float>&);

namespace {

template <class T>
void checked_dense(std::vector<std::complex<T>>& state, const std::vector<size_t>& qubits,
                   const std::vector<std::complex<double>>& matrix, bool dagger, size_t qubits_num,
                   const std::vector<size_t>& controls, size_t k, const char* caller) {
  // The checks run before any kernel, since the kernels index the state and the matrix by these
  // values without testing them.
  check_target_count(qubits.size(), k, caller);
  check_state(qubits_num, state.size(), caller);
  check_targets(qubits, qubits_num, caller);
  check_controls(controls, qubits, qubits_num, caller);
  check_matrix(matrix.size(), k, caller);
  const DenseGate<T> gate = prepare_dense<T>(qubits, controls, matrix, dagger);
  const StateView<T> view{state.data(), qubits_num};
  // This asks about the processor alone: the force_portable_kernels switch is read in
  // is_supported_avx2 and does not change this branch.
  if (internal::hardware_supports_avx2())
    dense_vector(view, gate);
  else
    dense_portable(view, gate);
}

}  // namespace
}  // namespace engine

template <typename StateVector, typename T>
void CPUAvx2<StateVector, T>::_three_qubit_gate_simd(StateVector& state, const std::vector<size_t>& qubits,
                                                     const matrix_type& matrix, bool dagger, size_t qubits_num,
                                                     const std::vector<size_t>& controls) {
  // __func__ hands the checks this method's own name as the caller. Three targets mean an 8 x 8
  // matrix of 64 entries.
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
