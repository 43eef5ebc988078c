#pragma once
// The two kernel families and how each build launches them. A kernel body is
// a plain function of (view, thread index, group count, first group, groups
// of this device), so the CUDA kernels and the host build's loops share it.

#include <cstdint>

#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

#if defined(__CUDACC__)
#include <thrust/system/cuda/execution_policy.h>
#else
#include <thrust/system/cpp/execution_policy.h>

#include "Core/Threads/internal/ParallelLoop.h"
#endif

namespace QCuda {

// A thread applies one group; threads past this device's groups, or past
// the state's, do nothing.
template <class View>
KORVO_HOST_DEVICE inline void run_gate_thread(const View& fun, uint64_t thread, uint64_t group_count,
                                              uint64_t first_group, uint64_t chunk_group_count) {
  if (thread >= chunk_group_count) return;
  const uint64_t group = first_group + thread;
  if (group < group_count) fun(group);
}

#if defined(__CUDACC__)

// Where Thrust runs: the device's stream.
inline auto execution_policy(runtime::stream_t stream) { return thrust::cuda::par.on(stream); }

template <class View>
__global__ void exec_gate_kernel(View fun, uint64_t group_count, uint64_t first_group, uint64_t chunk_group_count) {
  run_gate_thread(fun, uint64_t{blockIdx.x} * blockDim.x + threadIdx.x, group_count, first_group, chunk_group_count);
}

template <class View>
__global__ void exec_gate_kernel_multi(View fun, uint64_t group_count, uint64_t first_group,
                                       uint64_t chunk_group_count) {
  run_gate_thread(fun, uint64_t{blockIdx.x} * blockDim.x + threadIdx.x, group_count, first_group, chunk_group_count);
}

template <class View>
void launch_view(const View& fun, const GateLaunch& launch) {
  const runtime::LaunchShape shape = runtime::launch_shape(launch.group_count);
  if (launch.family == KernelFamily::whole_state)
    exec_gate_kernel<View><<<shape.grid, shape.block, 0, launch.stream>>>(fun, launch.group_count, launch.first_group,
                                                                          launch.chunk_group_count);
  else
    exec_gate_kernel_multi<View><<<shape.grid, shape.block, 0, launch.stream>>>(
        fun, launch.group_count, launch.first_group, launch.chunk_group_count);
}

#else

// Where Thrust runs: the calling host thread. Thrust opens an OpenMP region
// for every call whatever its size, and the emulated devices hold small
// states; the gate launches below take a team where one pays.
inline auto execution_policy(runtime::stream_t) { return thrust::cpp::par; }

namespace emulation {
void count_launch();
}

// Every thread of grid x block, as the device would run them; the stream is
// synchronous, so the launch is complete when this returns.
template <class View>
void launch_view(const View& fun, const GateLaunch& launch) {
  emulation::count_launch();
  const runtime::LaunchShape shape = runtime::launch_shape(launch.group_count);
  const uint64_t threads = uint64_t{shape.grid} * shape.block;
  // An emulated device thread does one gate's work on a group of amplitudes.
  Korvo3::parallel::for_range(threads, Korvo3::parallel::team(Korvo3::parallel::Work::gate, threads),
                              [&](uint64_t begin, uint64_t end, int) {
                                for (uint64_t t = begin; t < end; ++t)
                                  run_gate_thread(fun, t, launch.group_count, launch.first_group,
                                                  launch.chunk_group_count);
                              });
}

#endif

}  // namespace QCuda
