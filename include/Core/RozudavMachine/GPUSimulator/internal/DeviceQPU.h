#pragma once
// The device manager of the GPU simulator: the devices in use, the state's
// chunks on them, and gate dispatch. Free of device headers, so host code
// can hold one.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"

class BaseGateFun;
class MeasureFun;
class NormlizeFun;
struct SharedGpuTable;
struct ShareDescriptor;
struct CUstream_st;

namespace QCuda {

// A device's memory as the runtime reported it.
struct device_status {
  int32_t device = 0;
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
};

struct device_state;
struct OutcomeWeights;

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

  // Reads the device count; raises the runtime's text when that fails.
  DeviceQPU();
  // Frees the chunks; the last DeviceQPU of the process to go also disables
  // the peer links it enabled and gives the GPUs back. Never throws.
  virtual ~DeviceQPU();
  DeviceQPU(const DeviceQPU&) = delete;
  DeviceQPU& operator=(const DeviceQPU&) = delete;

  int32_t device_count();

  // ---- shared GPU table (process-wide) ----
  // Attaches the process to the table (once; later calls count references).
  static void device_share();
  // Takes the table's mutex; waits while another process holds every GPU
  // and this process holds none.
  void acquire_table();
  // Appends a memory snapshot of every GPU free in the table or held by
  // this process (mutex held).
  void device_status_init();
  // Marks GPU g taken by this process (mutex held); a GPU it holds already
  // is not claimed twice.
  static void claim_device(int32_t device);
  static void release_table();
  // Gives every GPU of the process back, counts the process out, detaches.
  static void uninit();
  static void device_links();
  static void device_unlink();
  // SIGINT and SIGTERM that would end the process: gives the GPUs back, then
  // dies by the same signal. A handler the process had installed before runs
  // in its place.
  static void abort(int signal);

  // ---- state memory ----
  void init_state(size_t qubit_count, const matrix_list& amplitudes);
  bool device_data_alloc(size_t amplitudes);
  void device_data_init();
  void device_data_unalloc();
  // The whole state in global index order.
  void get_qstate(matrix_list& out);

  // ---- measurement ----
  // Draws the qubit's outcome with its weight over the state's squared norm
  // (which need not be 1) and keeps that half, normalised; a state of norm 0
  // is refused and left as it was.
  bool qubit_measure(size_t qubit);
  void reset(size_t qubit);
  // Adds the squared magnitudes, as they are, onto `probabilities`.
  void probs_measure(const std::vector<size_t>& qubits, std::vector<double>& probabilities);
  QCuda::OutcomeWeights exec_measure(MeasureFun& fun, size_t count, CUstream_st*& stream);
  void exec_normalize(NormlizeFun& fun, size_t count, CUstream_st*& stream);
  void device_debug(const std::string& label, const matrix_list& unused);

  // ---- gates ----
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

  // C++-only: lays out the records for chunks of the given sizes on the
  // given devices (adding up to 2^n amplitudes, n at most 62), with the
  // streams, buffers and chains the kernels need, the state |0...0> and the
  // functors bound, without the table. Any earlier records are freed first.
  void lay_out_records(const std::vector<QCuda::chunk_plan>& chunks);
  // C++-only: overwrites the state with 2^n amplitudes.
  void write_state(const matrix_list& amplitudes);

  size_t qubit_num() const { return m_qubit_num; }
  const std::vector<std::unique_ptr<QCuda::device_state>>& device_states() const { return m_device_states; }
  const std::vector<QCuda::device_status>& device_status() const { return m_device_status; }

  // The chunks of a state of `amplitudes` amplitudes over the snapshot, each
  // device up to its free memory less the reserve; empty when they do not
  // hold 16 bytes per amplitude.
  static std::vector<QCuda::chunk_plan> plan_chunks(const std::vector<QCuda::device_status>& snapshot,
                                                     uint64_t reserve_bytes, uint64_t amplitudes);

  // Process-wide state of the table.
  static SharedGpuTable* m_used;
  static ShareDescriptor* m_share;
  static std::vector<int32_t> m_device_used;
  static bool locked;

 private:
  // Drops this object's reference to the attachment; the last one unlinks,
  // gives the GPUs back and detaches, reporting errors without throwing.
  void release_attachment() noexcept;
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
  bool m_attached = false;  // this object holds one reference to the process's attachment
};
