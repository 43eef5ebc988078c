#pragma once
// The record of one device in use: its chunk of the state, its buffers, its
// copy of the chunk chain and its functors.

#include <thrust/device_vector.h>

#include <cstdint>
#include <map>
#include <memory>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceRecords.h"
#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"

namespace QCuda {

struct device_state {
  int32_t device = 0;
  uint64_t size = 0;    // amplitudes in this device's chunk
  uint64_t offset = 0;  // global index of the chunk's first amplitude
  runtime::stream_t stream = nullptr;
  thrust::device_vector<amplitude> state;
  thrust::device_vector<amplitude> matrix;
  thrust::device_vector<size_t> qubits;
  thrust::device_vector<device_data_ptr> data_ptrs;
  std::shared_ptr<NormlizeFun> normalize_fun;
  std::shared_ptr<MeasureFun> measure_fun;
  std::map<Korvo3::GateType, std::shared_ptr<BaseGateFun>> gate_funs;
  // The controlled form of exec_gate needs a controlled-oracle functor that
  // no kind of the map names.
  std::shared_ptr<CORACLEFun> controlled_oracle_fun;
};

}  // namespace QCuda
