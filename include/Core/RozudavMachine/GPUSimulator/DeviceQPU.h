#pragma once
// The device manager of the GPU simulator: the devices in use, the state's
// chunks on them, and gate dispatch. Free of device headers, so host code
// can hold one.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

class BaseGateFun;

namespace QCuda {

// A device's memory as the runtime reported it.
struct device_status {
  int32_t device = 0;
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
};

struct device_state;

// One device's share of a state: its ordinal and the number of amplitudes
// of its chunk. Chunks follow each other in this order.
struct chunk_plan {
  int32_t device = 0;
  uint64_t size = 0;
};

}  // namespace QCuda

class DeviceQPU {
 public:
  using matrix_list = std::vector<std::complex<double>>;

  DeviceQPU();
  virtual ~DeviceQPU();
  DeviceQPU(const DeviceQPU&) = delete;
  DeviceQPU& operator=(const DeviceQPU&) = delete;

  // Creates and binds every device's functors; always true.
  bool init();

  // A gate on the state: the last `target_count` qubits are its targets,
  // the ones before them its controls.
  void exec_gate(Korvo3::GateType type, matrix_list& matrix, const std::vector<size_t>& qubits,
                 size_t target_count, bool dagger);
  // A matrix gate under controls.
  void exec_gate(Korvo3::GateType type, matrix_list& matrix, const std::vector<size_t>& targets,
                 const std::vector<size_t>& controls, bool dagger);
  // The steps of the two forms above on device `device_index` of the records.
  void exec_gate(std::shared_ptr<BaseGateFun> fun, Korvo3::GateType type, matrix_list& matrix,
                 const std::vector<size_t>& qubits, size_t target_count, bool dagger, const size_t& group_count,
                 int32_t device_index);
  void exec_gate(std::shared_ptr<BaseGateFun> fun, Korvo3::GateType type, matrix_list& matrix,
                 const std::vector<size_t>& targets, const std::vector<size_t>& controls, bool dagger,
                 const size_t& group_count, int32_t device_index);

  // The whole state in global index order.
  void get_qstate(matrix_list& out);

  // C++-only: lays out the records for chunks of the given sizes on the
  // given devices (adding up to 2^n amplitudes, n at most 62), with the
  // streams, buffers and chains the kernels need, the state |0...0> and the
  // functors bound. Any earlier records are freed first.
  void lay_out_records(const std::vector<QCuda::chunk_plan>& chunks);
  // C++-only: overwrites the laid-out state with 2^n amplitudes.
  void write_state(const matrix_list& amplitudes);

  size_t qubit_num() const { return m_qubit_num; }
  const std::vector<std::unique_ptr<QCuda::device_state>>& device_states() const { return m_device_states; }

 private:
  void build_records(const std::vector<QCuda::chunk_plan>& chunks);
  void bind_functors(QCuda::device_state& record);
  void free_records();
  void check_gate(Korvo3::GateType type, const matrix_list& matrix, const std::vector<size_t>& qubits,
                  size_t target_count, bool controlled_oracle) const;
  QCuda::device_state& record_for_launch(int32_t device_index);
  void synchronize_all();

  uint64_t m_qubit_num = 0;
  uint64_t m_qubit_buffer_size = 64;
  uint64_t m_matrix_buffer_size = 1024;
  bool m_is_init = false;
  int32_t m_device_count = 0;
  uint64_t m_state_size = 0;
  uint64_t m_reserve_memory = 314572800;
  std::vector<std::unique_ptr<QCuda::device_state>> m_device_states;
  std::vector<QCuda::device_status> m_device_status;
};
