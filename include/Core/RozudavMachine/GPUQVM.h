#pragma once

#include <cstddef>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/GPUSimulator/QStateGPU.h"
#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {

extern template class RozudavState<QStateGPU>;

// The GPU virtual machine: the walker bound to the GPU state. A noiseless
// program whose measurements can all be deferred is walked once and its
// shots sampled from the final state; anything else runs shot by shot.
// Construction reads the device count (a failure raises the runtime's text);
// GPUs are claimed at the first run and given back when the machine goes.
class GPUQVM : public RozudavState<QStateGPU> {
 public:
  GPUQVM() = default;

  // As CPUQVM<T>::run.
  void run(QProg prog, size_t shots, const NoiseModel& model);
  void run(QProg prog, size_t shots, const NoiseLookup& noise);
  QResult result() const { return m_result; }
};

}  // namespace Korvo3
