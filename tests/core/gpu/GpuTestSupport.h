#pragma once
// Shared pieces of the GPU simulator tests: emulated devices, states laid out
// over them in uneven chunks, and the CPU engine as the reference.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPUEmulation.h"
#include "Core/RozudavMachine/GPUSimulator/internal/SharedGpuTable.h"
#include "reference/DenseReference.h"

namespace gpu_test {

using reference::cd;
using reference::Matrix;
using Layout = std::vector<QCuda::chunk_plan>;

inline constexpr uint64_t kReserve = 314572800;

// A device whose free memory above the reserve holds `amplitudes` amplitudes.
QCuda::emulation::DeviceMemory room_for(uint64_t amplitudes);

// The process's table segment, if one is left.
void remove_table_segment();

// Four emulated devices with plenty of memory, reset after each test.
class EmulatedDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    QCuda::emulation::configure(std::vector<QCuda::emulation::DeviceMemory>(4, {size_t{1} << 30, size_t{2} << 30}));
  }
  void TearDown() override {
    QCuda::emulation::reset();
    remove_table_segment();
  }
};

std::vector<cd> row_major(const Matrix& m);

std::vector<cd> random_state(size_t n, uint64_t seed);

// Chunks of the given sizes on devices 0, 1, ...
Layout chunks(const std::vector<uint64_t>& sizes);

// `devices` uneven chunks of 2^n amplitudes, each at least 1.
Layout uneven_chunks(size_t n, size_t devices, uint64_t seed);

std::string describe(const Layout& layout);

double max_difference(const std::vector<cd>& a, const std::vector<cd>& b);

std::vector<cd> read_state(DeviceQPU& device);

}  // namespace gpu_test
