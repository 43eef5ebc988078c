# The GPU simulator's sources (src/Core/RozudavMachine/GPUSimulator) build
# twice, each time as its own static library with the same symbols:
#   korvo_gpu_cuda  with nvcc for compute capability 8.6 against the CUDA
#                   runtime, where nvcc is found (KORVO_GPU_NVCC);
#   korvo_gpu_host  as C++ with Thrust's sequential back end (the gate launches
#                   run on the engine's parallel loops) against an emulated
#                   runtime that reports no device unless a test configures some.
# A program links exactly one, through korvo_core (see the end of this file).
# Included from the top-level list file, since the CUDA language must be
# enabled there for every program that links the nvcc build.

set(KORVO_GPU_DIR ${PROJECT_SOURCE_DIR}/src/Core/RozudavMachine/GPUSimulator)

find_program(KORVO_NVCC nvcc PATHS /usr/local/cuda/bin)
set(korvo_nvcc_found OFF)
if(KORVO_NVCC)
  set(korvo_nvcc_found ON)
  get_filename_component(korvo_cuda_root ${KORVO_NVCC} DIRECTORY)
  get_filename_component(korvo_cuda_root ${korvo_cuda_root} DIRECTORY)
endif()
option(KORVO_GPU_NVCC "Build the GPU simulator with nvcc as well" ${korvo_nvcc_found})

# Thrust: the toolkit's copy where the toolkit is, else Debian's libthrust-dev.
find_path(KORVO_THRUST_INCLUDE_DIR thrust/version.h
  HINTS ${korvo_cuda_root}/include/cccl ${korvo_cuda_root}/include
  PATHS /usr/local/cuda/include/cccl /usr/local/cuda/include /usr/include
  NO_DEFAULT_PATH REQUIRED)

if(KORVO_GPU_NVCC)
  if(NOT CMAKE_CUDA_COMPILER)
    set(CMAKE_CUDA_COMPILER ${KORVO_NVCC})
  endif()
  if(NOT CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 86)
  endif()
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  if(CCACHE_PROGRAM)
    set(CMAKE_CUDA_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
endif()

# Host build: the .cu sources compiled as C++ through one-line wrappers.
set(korvo_gpu_plain_sources
  ${KORVO_GPU_DIR}/RuntimeCommon.cpp
  ${KORVO_GPU_DIR}/SharedGpuTable.cpp
  ${KORVO_GPU_DIR}/QStateGPU.cpp)
set(korvo_gpu_device_sources FunGates GPUGatesWrapper DeviceMemory)
set(korvo_gpu_host_sources ${korvo_gpu_plain_sources} ${KORVO_GPU_DIR}/EmulatedRuntime.cpp)
foreach(name IN LISTS korvo_gpu_device_sources)
  set(wrapper ${CMAKE_BINARY_DIR}/gpu_host/${name}.cpp)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${KORVO_GPU_DIR}/${name}.cu\"\n")
  list(APPEND korvo_gpu_host_sources ${wrapper})
endforeach()
add_library(korvo_gpu_host STATIC ${korvo_gpu_host_sources})
target_compile_definitions(korvo_gpu_host PUBLIC THRUST_DEVICE_SYSTEM=THRUST_DEVICE_SYSTEM_CPP
  PRIVATE KORVO_GPU_EMULATED=1)
# Only the internal GPU headers read Thrust: an installed library does not ask for it.
if(NOT KORVO_THRUST_INCLUDE_DIR STREQUAL "/usr/include")
  target_include_directories(korvo_gpu_host SYSTEM PUBLIC $<BUILD_INTERFACE:${KORVO_THRUST_INCLUDE_DIR}>)
endif()
target_link_libraries(korvo_gpu_host PUBLIC korvo_core OpenMP::OpenMP_CXX)
set(KORVO_GPU_LIBRARY korvo_gpu_host)

if(KORVO_GPU_NVCC)
  list(TRANSFORM korvo_gpu_device_sources REPLACE "(.+)" "${KORVO_GPU_DIR}/\\1.cu" OUTPUT_VARIABLE korvo_gpu_cu_files)
  add_library(korvo_gpu_cuda STATIC ${korvo_gpu_cu_files} ${korvo_gpu_plain_sources} ${KORVO_GPU_DIR}/CudaRuntime.cpp)
  target_link_libraries(korvo_gpu_cuda PUBLIC korvo_core CUDA::cudart_static)
  set(KORVO_GPU_LIBRARY korvo_gpu_cuda)
endif()

# The core walks programs over the GPU state too, so every program linking
# korvo_core takes one GPU build through it: the host build where the
# program sets KORVO_GPU_EMULATED (the test programs), KORVO_GPU_LIBRARY
# everywhere else, and always KORVO_GPU_LIBRARY from an installed tree.
target_link_libraries(korvo_core INTERFACE
  "$<BUILD_INTERFACE:$<IF:$<BOOL:$<TARGET_PROPERTY:KORVO_GPU_EMULATED>>,korvo_gpu_host,${KORVO_GPU_LIBRARY}>>"
  "$<INSTALL_INTERFACE:Korvo3::${KORVO_GPU_LIBRARY}>")
