#pragma once
// The few runtime calls the GPU simulator makes, behind one thin interface.
// The nvcc build forwards them to the CUDA runtime; the host build answers
// them from an emulated runtime (GPUEmulation.h). Status codes and their
// texts are the CUDA runtime's.

#include <cstddef>
#include <cstdint>

struct CUstream_st;

namespace QCuda::runtime {

using stream_t = CUstream_st*;
using status_t = int;

inline constexpr status_t kSuccess = 0;

status_t get_device_count(int& count);
status_t set_device(int device);
status_t get_device(int& device);
status_t mem_get_info(size_t& free_bytes, size_t& total_bytes);
status_t can_access_peer(int& can_access, int device, int peer);
status_t enable_peer_access(int peer);
status_t disable_peer_access(int peer);
// Streams are created non-blocking: they never wait for the default stream.
status_t stream_create(stream_t& stream);
status_t stream_destroy(stream_t stream);
status_t stream_synchronize(stream_t stream);
status_t copy_to_device_async(void* device_destination, const void* host_source, size_t bytes, stream_t stream);
status_t copy_to_host_async(void* host_destination, const void* device_source, size_t bytes, stream_t stream);
const char* error_string(status_t status);

// Raises std::runtime_error carrying the runtime's text for a failed status.
void check(status_t status);

// One-dimensional launch configuration.
struct LaunchShape {
  uint32_t grid = 1;
  uint32_t block = 1;
};

// Blocks of at most 1024 threads; small launches spread over about 32 blocks.
LaunchShape launch_shape(uint64_t group_count);

}  // namespace QCuda::runtime
