#pragma once
// C++-only hooks of the host build's emulated runtime, for tests. The
// emulated runtime reports no device until a test configures some; its
// devices share host memory, its streams and copies are synchronous and its
// kernel launches run as OpenMP loops. Not bound to Python; absent from the
// nvcc build.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

namespace QCuda::emulation {

struct DeviceMemory {
  size_t free_bytes = 0;
  size_t total_bytes = 0;
};

// Calls whose failure a test can inject.
enum class Call { device_count, set_device, mem_get_info, stream_create, stream_synchronize, copy };

// Replaces the emulated devices; clears peer links, injected errors and the
// launch counter, and makes device 0 current on every thread.
void configure(const std::vector<DeviceMemory>& devices, bool peer_access_possible = true);
// Back to the start: no device.
void reset();
// Every later `call` returns `status` until clear_errors().
void inject_error(Call call, runtime::status_t status);
void clear_errors();

// Kernel launches since the last configure().
uint64_t launch_count();
// Whether `device` has enabled access to `peer`.
bool peer_access_enabled(int device, int peer);
// Streams created and not yet destroyed.
size_t live_streams();

}  // namespace QCuda::emulation
