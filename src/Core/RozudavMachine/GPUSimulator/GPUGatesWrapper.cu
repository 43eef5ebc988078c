// DeviceQPU: the device records, their functors, and gate dispatch over one
// or several devices.

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"

#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceState.h"
#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"

using Korvo3::GateType;
namespace runtime = QCuda::runtime;

namespace {

// A gate's classes by the number of targets their device code takes; 0 for
// any number.
size_t fixed_target_count(GateType type) {
  switch (type) {
    case GateType::P00: case GateType::P11: case GateType::CNOT: case GateType::CZ: case GateType::CU:
    case GateType::CP: case GateType::MS: case GateType::RYY: case GateType::RXX: case GateType::RZZ:
    case GateType::RZX: case GateType::ISWAP: case GateType::SQISWAP: case GateType::SWAP:
      return 2;
    case GateType::ORACLE:
      return 0;
    default:
      return 1;
  }
}

// Kinds whose device code reads the matrix (I and BARRIER launch nothing).
bool reads_matrix(GateType type) {
  switch (type) {
    case GateType::I: case GateType::BARRIER: case GateType::X: case GateType::Y: case GateType::Z:
    case GateType::S: case GateType::H: case GateType::CNOT: case GateType::CZ: case GateType::SWAP:
      return false;
    default:
      return true;
  }
}

template <class F>
std::shared_ptr<BaseGateFun> make_fun() {
  return std::make_shared<F>();
}

// One new functor per kind; several kinds share a class but not an object.
void insert_functors(std::map<GateType, std::shared_ptr<BaseGateFun>>& funs) {
  for (GateType type : {GateType::P0, GateType::P1, GateType::I, GateType::X1, GateType::Y1, GateType::RX,
                        GateType::RY, GateType::RPHI, GateType::U2, GateType::U3, GateType::U4, GateType::BARRIER})
    funs.emplace(type, make_fun<SingleGateFun>());
  funs.emplace(GateType::X, make_fun<XFun>());
  funs.emplace(GateType::Y, make_fun<YFun>());
  funs.emplace(GateType::Z, make_fun<ZFun>());
  funs.emplace(GateType::Z1, make_fun<RZFun>());
  funs.emplace(GateType::H, make_fun<HFun>());
  funs.emplace(GateType::T, make_fun<U1Fun>());
  funs.emplace(GateType::S, make_fun<SFun>());
  funs.emplace(GateType::P, make_fun<PFun>());
  funs.emplace(GateType::RZ, make_fun<RZFun>());
  funs.emplace(GateType::U1, make_fun<U1Fun>());
  for (GateType type : {GateType::P00, GateType::P11, GateType::MS, GateType::RYY, GateType::RXX, GateType::RZZ,
                        GateType::RZX})
    funs.emplace(type, make_fun<DoubleGateFun>());
  funs.emplace(GateType::CNOT, make_fun<CNOTFun>());
  funs.emplace(GateType::CZ, make_fun<CZFun>());
  funs.emplace(GateType::CU, make_fun<CUFun>());
  funs.emplace(GateType::CP, make_fun<CPFun>());
  funs.emplace(GateType::ISWAP, make_fun<ISWAPFun>());
  funs.emplace(GateType::SQISWAP, make_fun<ISWAPThetaFun>());
  funs.emplace(GateType::SWAP, make_fun<SWAPFun>());
  funs.emplace(GateType::ORACLE, make_fun<ORACLEFun>());
}

uint64_t ceil_div(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0); }

[[noreturn]] void fail_gate(const std::string& message, bool range) {
  Korvo3::report_error_line(__FILE__, __LINE__, "exec_gate", message);
  if (range) throw std::out_of_range(message);
  throw std::invalid_argument(message);
}

}  // namespace

// ---------------------------------------------------------------- functors

void DeviceQPU::bind_functors(QCuda::device_state& record) {
  const bool chained = m_device_states.size() > 1;
  auto bind = [&](BaseGateFun& fun) {
    if (chained)
      fun.set_ptr(thrust::raw_pointer_cast(record.data_ptrs.data()), record.qubits, record.matrix);
    else
      fun.set_ptr(thrust::raw_pointer_cast(record.state.data()), record.qubits, record.matrix);
  };
  for (auto& [type, fun] : record.gate_funs) bind(*fun);
  bind(*record.measure_fun);
  bind(*record.normalize_fun);
  bind(*record.controlled_oracle_fun);
}

bool DeviceQPU::init() {
  for (auto& record : m_device_states) {
    runtime::check(runtime::set_device(record->device));
    insert_functors(record->gate_funs);
    record->measure_fun = std::make_shared<MeasureFun>();
    record->normalize_fun = std::make_shared<NormlizeFun>();
    record->controlled_oracle_fun = std::make_shared<CORACLEFun>();
    bind_functors(*record);
  }
  return true;
}

// ---------------------------------------------------------------- dispatch

void DeviceQPU::check_gate(GateType type, const matrix_list& matrix, const std::vector<size_t>& qubits,
                           size_t target_count, bool controlled_oracle) const {
  if (target_count == 0 || qubits.size() < target_count)
    fail_gate("the gate lists " + std::to_string(qubits.size()) + " qubits for " + std::to_string(target_count) +
                  " targets",
              false);
  uint64_t seen = 0;
  for (size_t q : qubits) {
    if (q >= m_qubit_num)
      fail_gate("qubit " + std::to_string(q) + " is out of range for a state of " + std::to_string(m_qubit_num) +
                    " qubits",
                true);
    if (seen >> q & 1) fail_gate("qubit " + std::to_string(q) + " is listed twice", false);
    seen |= uint64_t{1} << q;
  }
  const size_t fixed = controlled_oracle ? 0 : fixed_target_count(type);
  if (fixed != 0 && target_count != fixed)
    fail_gate("gate type " + std::to_string(static_cast<int>(type)) + " takes " + std::to_string(fixed) +
                  " targets, not " + std::to_string(target_count),
              false);
  if (fixed == 0 && target_count > QCuda::kMaxOracleTargets)
    fail_gate("an oracle on " + std::to_string(target_count) + " targets exceeds the device kernels' " +
                  std::to_string(QCuda::kMaxOracleTargets),
              false);
  const uint64_t entries = uint64_t{1} << (2 * target_count);
  if ((controlled_oracle || reads_matrix(type)) && matrix.size() != entries)
    fail_gate("the matrix has " + std::to_string(matrix.size()) + " entries; a gate on " +
                  std::to_string(target_count) + " targets needs " + std::to_string(entries),
              false);
}

QCuda::device_state& DeviceQPU::record_for_launch(int32_t device_index) {
  if (device_index < 0 || static_cast<size_t>(device_index) >= m_device_states.size())
    throw std::out_of_range("device index " + std::to_string(device_index) + " names no device record");
  return *m_device_states[static_cast<size_t>(device_index)];
}

void DeviceQPU::synchronize_all() {
  for (auto& record : m_device_states) runtime::check(runtime::stream_synchronize(record->stream));
}

void DeviceQPU::exec_gate(GateType type, matrix_list& matrix, const std::vector<size_t>& qubits, size_t target_count,
                          bool dagger) {
  if (m_device_states.empty()) return;
  // ORACLEFun binds only the first k qubits, so a matrix gate that reaches
  // this form under controls (a one- or two-target oracle from the walker)
  // takes the controlled form.
  if (type == GateType::ORACLE && target_count > 0 && qubits.size() > target_count) {
    const std::vector<size_t> controls(qubits.begin(), qubits.end() - static_cast<long>(target_count));
    const std::vector<size_t> targets(qubits.end() - static_cast<long>(target_count), qubits.end());
    return exec_gate(type, matrix, targets, controls, dagger);
  }
  if (m_device_states.front()->gate_funs.count(type) == 0) throw std::runtime_error("gate type");
  check_gate(type, matrix, qubits, target_count, false);
  const size_t group_count = size_t{1} << (m_qubit_num - target_count);
  for (size_t g = 0; g < m_device_states.size(); ++g) {
    QCuda::device_state& record = *m_device_states[g];
    runtime::check(runtime::set_device(record.device));
    const auto found = record.gate_funs.find(type);
    if (found == record.gate_funs.end()) throw std::runtime_error("gate type");
    exec_gate(found->second, type, matrix, qubits, target_count, dagger, group_count, static_cast<int32_t>(g));
  }
  synchronize_all();
}

void DeviceQPU::exec_gate(GateType type, matrix_list& matrix, const std::vector<size_t>& targets,
                          const std::vector<size_t>& controls, bool dagger) {
  if (m_device_states.empty()) return;
  if (m_device_states.front()->gate_funs.count(type) == 0) throw std::runtime_error("gate type");
  std::vector<size_t> qubits(controls);
  qubits.insert(qubits.end(), targets.begin(), targets.end());
  check_gate(type, matrix, qubits, targets.size(), true);
  const size_t group_count = size_t{1} << (m_qubit_num - targets.size());
  for (size_t g = 0; g < m_device_states.size(); ++g) {
    QCuda::device_state& record = *m_device_states[g];
    runtime::check(runtime::set_device(record.device));
    if (record.gate_funs.count(type) == 0) throw std::runtime_error("gate type");
    exec_gate(record.controlled_oracle_fun, type, matrix, targets, controls, dagger, group_count,
              static_cast<int32_t>(g));
  }
  synchronize_all();
}

namespace {

// Device g's share of the groups: [ceil(offset_g / 2^k), ceil(offset_(g+1) / 2^k)),
// clipped to the group count, so the shares partition the groups whatever
// the chunk sizes.
QCuda::GateLaunch launch_for(const QCuda::device_state& record, uint64_t group_count, size_t target_count,
                             bool chained) {
  const uint64_t group_size = uint64_t{1} << target_count;
  const uint64_t first = std::min(ceil_div(record.offset, group_size), group_count);
  const uint64_t end = std::min(ceil_div(record.offset + record.size, group_size), group_count);
  QCuda::GateLaunch launch;
  launch.family = chained ? QCuda::KernelFamily::chunk_chain : QCuda::KernelFamily::whole_state;
  launch.stream = record.stream;
  launch.group_count = group_count;
  launch.first_group = first;
  launch.chunk_group_count = end - first;
  return launch;
}

// A matrix longer than the device's buffer grows the buffer (and rebinds the
// functors to it) rather than being written past its end.
bool ensure_matrix_room(QCuda::device_state& record, size_t entries) {
  if (entries <= record.matrix.size()) return false;
  record.matrix.resize(entries, QCuda::amplitude(0, 0));
  return true;
}

}  // namespace

void DeviceQPU::exec_gate(std::shared_ptr<BaseGateFun> fun, GateType type, matrix_list& matrix,
                          const std::vector<size_t>& qubits, size_t target_count, bool dagger,
                          const size_t& group_count, int32_t device_index) {
  check_gate(type, matrix, qubits, target_count, false);
  QCuda::device_state& record = record_for_launch(device_index);
  if (ensure_matrix_room(record, matrix.size())) bind_functors(record);
  fun->set_qubits(qubits, target_count, record.stream);
  matrix_list own_copy(matrix);  // set_matrix transforms in place; every device starts from the caller's list
  fun->set_matrix(own_copy, dagger, record.stream);
  QCuda::launch_gate_kernel(type, *fun, launch_for(record, group_count, target_count, m_device_states.size() > 1));
}

void DeviceQPU::exec_gate(std::shared_ptr<BaseGateFun> fun, GateType type, matrix_list& matrix,
                          const std::vector<size_t>& targets, const std::vector<size_t>& controls, bool dagger,
                          const size_t& group_count, int32_t device_index) {
  std::vector<size_t> qubits(controls);
  qubits.insert(qubits.end(), targets.begin(), targets.end());
  check_gate(type, matrix, qubits, targets.size(), true);
  QCuda::device_state& record = record_for_launch(device_index);
  auto* oracle = dynamic_cast<CORACLEFun*>(fun.get());
  if (oracle == nullptr) throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
  if (ensure_matrix_room(record, matrix.size())) bind_functors(record);
  oracle->set_qubits(targets, qubits, record.stream);
  matrix_list own_copy(matrix);
  oracle->set_matrix(own_copy, dagger, record.stream);
  QCuda::launch_controlled_oracle_kernel(*oracle,
                                         launch_for(record, group_count, targets.size(), m_device_states.size() > 1));
}
