// The parts of the runtime layer that both builds share.

#include <cmath>
#include <stdexcept>

#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

namespace QCuda::runtime {

void check(status_t status) {
  if (status != kSuccess) throw std::runtime_error(error_string(status));
}

LaunchShape launch_shape(uint64_t group_count) {
  LaunchShape shape;
  if (group_count > 1024) {
    shape.block = 1024;
  } else {
    // Single precision on purpose: the block sizes of small launches follow it.
    const float scaled = static_cast<float>(static_cast<double>(group_count) * 0.03125);
    shape.block = static_cast<uint32_t>(std::ceil(scaled));
    if (shape.block == 0) shape.block = 1;
  }
  shape.grid = static_cast<uint32_t>((group_count + shape.block - 1) / shape.block);
  if (shape.grid == 0) shape.grid = 1;
  return shape;
}

}  // namespace QCuda::runtime
