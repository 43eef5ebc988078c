#pragma once
// Functions that run inside kernels are also called by the host build's
// emulated launches, so they carry both execution spaces under nvcc and none
// under a plain C++ compiler.

#if defined(__CUDACC__)
#define KORVO_HOST_DEVICE __host__ __device__
#else
#define KORVO_HOST_DEVICE
#endif
