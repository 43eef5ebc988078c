// The runtime layer of the nvcc build: each call forwards to the CUDA runtime.

#include <cuda_runtime_api.h>

#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

namespace QCuda::runtime {

status_t get_device_count(int& count) { return cudaGetDeviceCount(&count); }
status_t set_device(int device) { return cudaSetDevice(device); }
status_t get_device(int& device) { return cudaGetDevice(&device); }
status_t mem_get_info(size_t& free_bytes, size_t& total_bytes) { return cudaMemGetInfo(&free_bytes, &total_bytes); }
status_t can_access_peer(int& can_access, int device, int peer) {
  return cudaDeviceCanAccessPeer(&can_access, device, peer);
}
// Access is granted one way, from the calling thread's current device to the peer's memory; the
// other direction needs its own call. CUDA requires the flags argument to be 0.
status_t enable_peer_access(int peer) { return cudaDeviceEnablePeerAccess(peer, 0); }
status_t disable_peer_access(int peer) { return cudaDeviceDisablePeerAccess(peer); }
// A non-blocking stream does not synchronise implicitly with CUDA's default stream, so any
// ordering between the two has to be made explicit.
status_t stream_create(stream_t& stream) { return cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking); }
status_t stream_destroy(stream_t stream) { return cudaStreamDestroy(stream); }
status_t stream_synchronize(stream_t stream) { return cudaStreamSynchronize(stream); }
// The copy may still be running on return, so both buffers must stay valid until the stream is
// synchronised.
status_t copy_to_device_async(void* device_destination, const void* host_source, size_t bytes, stream_t stream) {
  return cudaMemcpyAsync(device_destination, host_source, bytes, cudaMemcpyHostToDevice, stream);
}
status_t copy_to_host_async(void* host_destination, const void* device_source, size_t bytes, stream_t stream) {
  return cudaMemcpyAsync(host_destination, device_source, bytes, cudaMemcpyDeviceToHost, stream);
}
// Statuses travel as plain integers, so the code is cast back to CUDA's enum here.
const char* error_string(status_t status) { return cudaGetErrorString(static_cast<cudaError_t>(status)); }

}  // namespace QCuda::runtime
