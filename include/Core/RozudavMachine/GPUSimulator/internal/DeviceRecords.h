#pragma once
// The node of a device's chunk chain, read by the kernels: through it a
// kernel on any device reaches every amplitude of a state spread over several.

#include <thrust/complex.h>

#include <cstdint>

#include "Core/RozudavMachine/GPUSimulator/internal/HostDevice.h"

namespace QCuda {

using amplitude = thrust::complex<double>;

struct device_data_ptr {
  uint64_t size = 0;    // amplitudes in the chunk
  uint64_t offset = 0;  // global index of the chunk's first amplitude
  amplitude* data = nullptr;
  device_data_ptr* next = nullptr;  // the next node of the same copy of the chain

  // Amplitude j of the whole state, found by walking on from this node; the
  // chain covers every index of the state. j below a node's offset wraps
  // round in the subtraction and so also moves on.
  KORVO_HOST_DEVICE amplitude& operator[](uint64_t j) const {
    const device_data_ptr* node = this;
    while (j - node->offset >= node->size) node = node->next;
    return node->data[j - node->offset];
  }
};

}  // namespace QCuda
