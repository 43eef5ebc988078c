// Dense three- to five-qubit gates on 512-bit vectors (DenseBatch.h): the
// AVX2 kernel's operations on twice the lanes, so each amplitude sees the
// same sequence of fused multiply-adds and gets the same bits. The functions
// marked KORVO_AVX512 run only after is_supported_avx512() said yes.

#include <type_traits>

// GCC 12's 512-bit unpack intrinsics pass an undefined register as their
// merge source, which it then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "Avx512Lanes.h"
#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"
#include "EngineKernels.h"

#define KORVO_DENSE_TARGET KORVO_AVX512
#include "DenseBatch.h"

namespace Korvo3::engine {

template <class T>
void dense_avx512(StateView<T> state, const DenseGate<T>& gate) {
  using Ops = std::conditional_t<std::is_same_v<T, double>, DoubleLanes512, FloatLanes512>;
  const parallel::GroupIndex index(gate.positions, gate.control_mask, state.qubits);
  if (index.count() < Ops::lanes) return dense_avx2(state, gate);
  dense_on_lanes<Ops>(state, gate, index);
}

template void dense_avx512<double>(StateView<double>, const DenseGate<double>&);
template void dense_avx512<float>(StateView<float>, const DenseGate<float>&);

}  // namespace Korvo3::engine
