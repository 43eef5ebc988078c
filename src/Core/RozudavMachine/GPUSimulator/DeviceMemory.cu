// DeviceQPU's state memory: choosing devices and chunk sizes, the records
// with their chains, initialisation and read-back; and measurement, reset
// and probabilities on the state.

#include <thrust/copy.h>
#include <thrust/fill.h>

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceState.h"
#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"

namespace runtime = QCuda::runtime;

namespace {

constexpr uint64_t kAmplitudeBytes = 16;
// 2^62 amplitudes is past any memory; larger counts would overflow the sizes.
constexpr size_t kMaxQubits = 62;

}  // namespace

DeviceQPU::DeviceQPU() { device_count(); }

DeviceQPU::~DeviceQPU() {
  try {
    device_data_unalloc();
  } catch (const std::exception& e) {
    Korvo3::report_warning_line(__FILE__, __LINE__, "~DeviceQPU", e.what());
  }
  release_attachment();
}

// ---------------------------------------------------------------- allocation

std::vector<QCuda::chunk_plan> DeviceQPU::plan_chunks(const std::vector<QCuda::device_status>& snapshot,
                                                      uint64_t reserve_bytes, uint64_t amplitudes) {
  // The free memory above the reserve must hold every amplitude.
  uint64_t needed = amplitudes;
  bool fits = false;
  for (const QCuda::device_status& status : snapshot) {
    if (status.free_bytes <= reserve_bytes) continue;
    const uint64_t room = (status.free_bytes - reserve_bytes) / kAmplitudeBytes;
    if (room >= needed) {
      fits = true;
      break;
    }
    needed -= room;
  }
  std::vector<QCuda::chunk_plan> plan;
  if (!fits) return plan;
  uint64_t remaining = amplitudes;
  for (const QCuda::device_status& status : snapshot) {
    if (remaining == 0) break;
    if (status.free_bytes < reserve_bytes + kAmplitudeBytes) continue;
    const uint64_t room = (status.free_bytes - reserve_bytes) / kAmplitudeBytes;
    const uint64_t size = std::min(room, remaining);
    plan.push_back({status.device, size});
    remaining -= size;
  }
  return plan;
}

bool DeviceQPU::device_data_alloc(size_t amplitudes) {
  if (amplitudes == 0) return false;
  if (!m_attached) {
    device_share();
    m_attached = true;
  }
  acquire_table();
  try {
    device_status_init();
    const std::vector<QCuda::chunk_plan> plan = plan_chunks(m_device_status, m_reserve_memory, amplitudes);
    if (plan.empty()) {
      release_table();
      return false;
    }
    for (const QCuda::chunk_plan& chunk : plan) claim_device(chunk.device);
    build_records(plan);
    release_table();
  } catch (...) {
    release_table();
    throw;
  }
  device_links();
  return true;
}

void DeviceQPU::init_state(size_t qubit_count, const matrix_list& amplitudes) {
  size_t count = qubit_count;
  if (!amplitudes.empty()) {
    count = 0;
    while (count < 63 && (uint64_t{2} << count) <= amplitudes.size()) ++count;
  }
  if (count > kMaxQubits)
    throw std::invalid_argument("a state of " + std::to_string(count) + " qubits is larger than any memory");
  if (m_is_init && count == m_qubit_num) {
    device_data_init();
  } else {
    device_data_unalloc();
    m_is_init = false;
    m_qubit_num = count;
    m_state_size = uint64_t{1} << count;
    if (!device_data_alloc(m_state_size)) throw std::runtime_error("memory out of range");
  }
  if (amplitudes.empty()) {
    QCuda::device_state& first = *m_device_states.front();
    runtime::check(runtime::set_device(first.device));
    first.state[0] = QCuda::amplitude(1, 0);
  } else {
    for (auto& record : m_device_states) {
      runtime::check(runtime::set_device(record->device));
      const auto* source = reinterpret_cast<const QCuda::amplitude*>(amplitudes.data()) + record->offset;
      thrust::copy(source, source + record->size, record->state.begin());
    }
  }
  if (!m_is_init) m_is_init = init();
}

void DeviceQPU::device_data_init() {
  for (auto& record : m_device_states) {
    runtime::check(runtime::set_device(record->device));
    thrust::fill(record->state.begin(), record->state.end(), QCuda::amplitude(0, 0));
  }
}

void DeviceQPU::device_data_unalloc() { free_records(); }

// ---------------------------------------------------------------- records

void DeviceQPU::free_records() {
  std::string first_error;
  for (auto& record : m_device_states) {
    const runtime::status_t status = record->stream ? runtime::stream_destroy(record->stream) : runtime::kSuccess;
    if (status != runtime::kSuccess && first_error.empty()) first_error = runtime::error_string(status);
    record.reset();
  }
  m_device_states.clear();
  m_device_states.shrink_to_fit();
  m_is_init = false;
  if (!first_error.empty()) throw std::runtime_error(first_error);
}

void DeviceQPU::lay_out_records(const std::vector<QCuda::chunk_plan>& chunks) {
  uint64_t total = 0;
  for (const QCuda::chunk_plan& chunk : chunks) {
    if (chunk.size == 0) throw std::invalid_argument("a device's chunk must hold at least one amplitude");
    total += chunk.size;
  }
  size_t qubits = 0;
  while (qubits < 62 && (uint64_t{1} << qubits) < total) ++qubits;
  if (chunks.empty() || (uint64_t{1} << qubits) != total)
    throw std::invalid_argument("the chunks hold " + std::to_string(total) +
                                " amplitudes, not a power of two of at most 2^62");
  free_records();
  m_qubit_num = qubits;
  m_state_size = total;
  try {
    build_records(chunks);
  } catch (...) {
    // Nothing half-built stays behind.
    try {
      free_records();
    } catch (const std::exception&) {
    }
    m_qubit_num = 0;
    m_state_size = 0;
    throw;
  }
  m_is_init = init();
}

void DeviceQPU::build_records(const std::vector<QCuda::chunk_plan>& chunks) {
  uint64_t offset = 0;
  for (const QCuda::chunk_plan& chunk : chunks) {
    runtime::check(runtime::set_device(chunk.device));
    auto record = std::make_unique<QCuda::device_state>();
    record->device = chunk.device;
    record->size = chunk.size;
    record->offset = offset;
    offset += chunk.size;
    m_device_states.push_back(std::move(record));
    runtime::check(runtime::stream_create(m_device_states.back()->stream));
    m_device_states.back()->state.resize(chunk.size, QCuda::amplitude(0, 0));
  }
  // Every device gets its own copy of the chain, linked within that copy.
  for (auto& record : m_device_states) {
    runtime::check(runtime::set_device(record->device));
    std::vector<QCuda::device_data_ptr> chain(m_device_states.size());
    record->data_ptrs.resize(chain.size());
    QCuda::device_data_ptr* first = thrust::raw_pointer_cast(record->data_ptrs.data());
    for (size_t k = 0; k < chain.size(); ++k) {
      chain[k].size = m_device_states[k]->size;
      chain[k].offset = m_device_states[k]->offset;
      chain[k].data = thrust::raw_pointer_cast(m_device_states[k]->state.data());
      chain[k].next = k + 1 < chain.size() ? first + k + 1 : nullptr;
    }
    thrust::copy(chain.begin(), chain.end(), record->data_ptrs.begin());
    record->qubits.resize(m_qubit_buffer_size, 0);
    record->matrix.resize(m_matrix_buffer_size, QCuda::amplitude(0, 0));
  }
  m_device_states.front()->state[0] = QCuda::amplitude(1, 0);
}

void DeviceQPU::write_state(const matrix_list& amplitudes) {
  if (amplitudes.size() != m_state_size || m_device_states.empty())
    throw std::invalid_argument("the state holds " + std::to_string(m_state_size) + " amplitudes, not " +
                                std::to_string(amplitudes.size()));
  for (auto& record : m_device_states) {
    runtime::check(runtime::set_device(record->device));
    const auto* first = reinterpret_cast<const QCuda::amplitude*>(amplitudes.data()) + record->offset;
    thrust::copy(first, first + record->size, record->state.begin());
  }
}

void DeviceQPU::get_qstate(matrix_list& out) {
  if (m_device_states.empty()) {
    out.clear();
    return;
  }
  uint64_t total = 0;
  for (const auto& record : m_device_states) total += record->size;
  out.resize(total);
  uint64_t position = 0;
  for (auto& record : m_device_states) {
    runtime::check(runtime::set_device(record->device));
    thrust::copy(record->state.begin(), record->state.end(),
                 reinterpret_cast<QCuda::amplitude*>(out.data()) + position);
    position += record->size;
  }
}


// ---------------------------------------------------------------- measurement

bool DeviceQPU::qubit_measure(size_t qubit) {
  if (qubit >= m_qubit_num || m_device_states.empty()) throw std::runtime_error("qubit measure error.");
  // The device whose chunks reach 2^q: with one device always that one.
  QCuda::device_state* chosen = m_device_states.back().get();
  uint64_t reached = 0;
  for (auto& record : m_device_states) {
    reached += record->size;
    if (reached >= (uint64_t{1} << qubit)) {
      chosen = record.get();
      break;
    }
  }
  runtime::check(runtime::set_device(chosen->device));
  const uint64_t pairs = m_state_size / 2;
  chosen->measure_fun->set_qubits({qubit}, 1, chosen->stream);
  const QCuda::OutcomeWeights weights = exec_measure(*chosen->measure_fun, pairs, chosen->stream);
  runtime::check(runtime::stream_synchronize(chosen->stream));
  const double total = weights.zero + weights.one;
  if (!(total > 0)) KORVO_THROW("cannot measure a state whose norm is zero");
  // The draw is scaled by the total, so a state whose norm is not 1 (after a
  // noise node of one operator) collapses with its normalised probabilities,
  // as on the CPU.
  bool outcome = Korvo3::random_generator19937(0.0, 1.0) * total > weights.zero;
  // Rounding can put the draw on an outcome of weight zero; take the other.
  if (outcome && !(weights.one > 0)) outcome = false;
  if (!outcome && !(weights.zero > 0)) outcome = true;
  chosen->normalize_fun->set_measure_out(1.0 / std::sqrt(outcome ? weights.one : weights.zero), outcome);
  chosen->normalize_fun->set_qubits({qubit}, 1, chosen->stream);
  exec_normalize(*chosen->normalize_fun, pairs, chosen->stream);
  runtime::check(runtime::stream_synchronize(chosen->stream));
  return outcome;
}

void DeviceQPU::reset(size_t qubit) {
  if (!qubit_measure(qubit)) return;
  matrix_list x = {0, 1, 1, 0};
  exec_gate(Korvo3::GateType::X, x, {qubit}, 1, false);
}

void DeviceQPU::probs_measure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) {
  uint64_t seen = 0;
  for (size_t q : qubits) {
    if (q >= m_qubit_num)
      throw std::out_of_range("qubit " + std::to_string(q) + " is out of range for a state of " +
                              std::to_string(m_qubit_num) + " qubits");
    if (seen >> q & 1) throw std::invalid_argument("qubit " + std::to_string(q) + " is listed twice");
    seen |= uint64_t{1} << q;
  }
  // Entries already present keep their values: the probabilities add onto them.
  probabilities.resize(uint64_t{1} << qubits.size(), 0.0);
  if (m_state_size == 0 || m_device_states.empty()) return;
  matrix_list state;
  get_qstate(state);
  for (uint64_t j = 0; j < state.size(); ++j) {
    uint64_t index = 0;
    for (size_t t = 0; t < qubits.size(); ++t) index |= (j >> qubits[t] & 1) << t;
    probabilities[index] += std::norm(state[j]);
  }
}

void DeviceQPU::device_debug(const std::string& label, const matrix_list&) {
  std::cout << label << std::endl;
  matrix_list state;
  get_qstate(state);
  for (const auto& amplitude : state) std::cout << "(" << amplitude.real() << "," << amplitude.imag() << ")" << std::endl;
}
