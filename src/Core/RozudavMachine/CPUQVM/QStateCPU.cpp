#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"

#include <algorithm>
#include <bit>
#include <array>
#include <atomic>
#include <complex>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include <omp.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/HugePages.h"
#include "Utils/internal/WrittenInStretches.h"

namespace Korvo3 {
namespace {

// Beyond this a 64-bit index cannot address the amplitudes.
constexpr size_t kMaxQubits = 62;

void check_qubit_count(size_t n, const char* caller) {
  if (n > kMaxQubits) {
    const std::string message = "a state of " + std::to_string(n) + " qubits cannot be addressed";
    report_error_line(__FILE__, __LINE__, caller, message);
    throw std::length_error(message);
  }
}

// Bit positions of the index helpers must fit a 64-bit index.
void check_position(size_t q, const char* caller) {
  if (q >= 63) {
    const std::string message = "bit position " + std::to_string(q) + " does not fit a 64-bit index";
    report_error_line(__FILE__, __LINE__, caller, message);
    throw std::out_of_range(message);
  }
}

// Buffers from this many bytes are prepared by the team (below).
constexpr size_t kLargeBuffer = size_t{1} << 24;

// Filling a fresh large buffer is dominated by the kernel faulting its pages
// in one by one on a single thread. Asking for huge pages and touching the new
// buffer from the whole team first leaves the fill a plain pass over memory
// that is already mapped. Buffers that already hold `size` elements are kept.
// `grant` holds the bytes asked for the buffer; its pages are written in
// checked stretches (write_pages_in_stretches), and where the rest no longer
// fits, the buffer is freed and what was left is returned.
template <typename U>
std::optional<size_t> reserve_touched(std::vector<U>& buffer, size_t size, parallel::MemoryGrant& grant) {
  const size_t bytes = size * sizeof(U);
  if (buffer.capacity() >= size || bytes < kLargeBuffer) return std::nullopt;
  std::vector<U>().swap(buffer);
  buffer.reserve(size);
  Utils::advise_huge_pages(buffer.data(), bytes);
  std::optional<size_t> left;
  try {
    left = write_pages_in_stretches(buffer.data(), bytes, grant, parallel::team(parallel::Work::copy, size));
  } catch (...) {  // a cancelled call: the buffer goes as a refused one does
    std::vector<U>().swap(buffer);
    throw;
  }
  if (left) {
    std::vector<U>().swap(buffer);
    return left;
  }
  return std::nullopt;
}

// |0...0>: a fresh buffer's new elements are zero already (the vector
// constructs them so); elements that were there before are cleared by the team.
// Where the buffer's pages no longer fit as they are written
// (reserve_touched), what was left.
template <typename T>
std::optional<size_t> assign_zero_state(std::vector<std::complex<T>>& state, size_t size,
                                        parallel::MemoryGrant& grant) {
  if (const std::optional<size_t> left = reserve_touched(state, size, grant)) return left;
  const size_t kept = std::min(state.size(), size);
  state.resize(size);
  std::complex<T>* out = state.data();
  parallel::for_range(kept, parallel::team(parallel::Work::copy, kept), [=](uint64_t first, uint64_t last, int) {
    std::fill(out + first, out + last, std::complex<T>(0, 0));
  });
  return std::nullopt;
}

// The bytes of `size` elements where a buffer of `capacity` is too small
// for them, and of those the buffer gives back before the new one is
// allocated (reserve_touched frees a large one first); none where it holds
// them already.
struct Growth {
  size_t bytes = 0;
  size_t released = 0;
};
template <typename U>
Growth growth_of(const std::vector<U>& buffer, size_t size) {
  if (buffer.capacity() >= size) return {};
  const size_t bytes = size > SIZE_MAX / sizeof(U) ? SIZE_MAX : size * sizeof(U);
  return {bytes, bytes >= kLargeBuffer ? buffer.capacity() * sizeof(U) : 0};
}

// The grant of a growth, held until the buffer is written. A large buffer's
// pages are written in checked stretches (reserve_touched); a smaller one is
// written whole by its filler, so its grant is published to the other
// processes of a limited cgroup until then (ask_held).
HeldAsk ask_growth(const Growth& growth) {
  if (growth.bytes >= kLargeBuffer) return {ask_memory(growth.bytes, growth.released), {}};
  return ask_held(growth.bytes, growth.released);
}

// |0...0> on n qubits; where memory runs out, or would run out past a
// limit that kills rather than refuses (a memory cgroup's), the error names
// the size asked for and, for the latter, what is left.
template <typename T>
void assign_zero_state_of(std::vector<std::complex<T>>& state, size_t n, const char* caller) {
  const size_t bits = n + size_t(std::countr_zero(sizeof(std::complex<T>)));
  const auto refusal = [&](const std::string& reason) {
    return AllocationRefused(refused(std::string(caller) + ": a state of " + std::to_string(n) + " qubits",
                                     power_of_two_bytes(bits), reason).what() +
                                 std::string("; a circuit's qubits are numbered from 0, and its highest qubit sets "
                                             "the state's size"),
                             reason);
  };
  const Growth growth = growth_of(state, size_t{1} << n);
  // Held until the state is written: other threads see the bytes as taken.
  HeldAsk held = ask_growth(growth);
  if (!held.answer) throw refusal(more_than_left(*held.answer.left_short));
  std::optional<size_t> left;
  try {
    left = assign_zero_state(state, size_t{1} << n, held.answer.grant);
  } catch (const std::bad_alloc&) {
    throw refusal(kMoreThanCanBeAllocated);
  }
  if (left) throw refusal(more_than_left(*left));
}

// Elements a thread copies at a time while the vector grows.
constexpr size_t kGrowStretch = size_t{1} << 15;

// Sets target's length to `size` and calls write(target.data(), first, last)
// once for every stretch of [0, size), spread over the team. A std::vector constructs new
// elements on the calling thread alone, which for a fresh state-sized buffer
// takes longer than the whole parallel copy; so that thread grows the vector a
// stretch at a time while the rest of the team writes every stretch as soon as
// it exists, and the copy hides behind the construction. Smaller buffers are
// grown first and copied after: there the construction is short and the
// hand-over would only add a wait per call.
template <typename U, class Write>
void resize_and_write(std::vector<U>& target, size_t size, Write&& write) {
  const Growth growth = growth_of(target, size);
  const auto refusal = [&](const std::string& reason) {
    return refused("a copy of a state of " + std::to_string(size) + " amplitudes", byte_size(growth.bytes), reason);
  };
  // Held until the copy is written: other threads see the bytes as taken.
  HeldAsk held = ask_growth(growth);
  if (!held.answer) throw refusal(more_than_left(*held.answer.left_short));
  std::optional<size_t> left;
  try {
    left = reserve_touched(target, size, held.answer.grant);
  } catch (const std::bad_alloc&) {
    throw refusal(kMoreThanCanBeAllocated);
  }
  if (left) throw refusal(more_than_left(*left));
  const int threads = parallel::machine_team(parallel::team(parallel::Work::copy, size));
  if (target.size() >= size || threads <= 1 || size * sizeof(U) < kLargeBuffer) {
    target.resize(size);
    U* out = target.data();
    parallel::for_range(size, threads, [&](uint64_t first, uint64_t last, int) { write(out, first, last); });
    return;
  }
  target.reserve(size);  // the team writes through data(): it must not move
  U* const out = target.data();
  const size_t stretches = (size + kGrowStretch - 1) / kGrowStretch;
  std::atomic<size_t> built{target.size()};
  std::atomic<size_t> next{0};
#pragma omp parallel num_threads(threads)
  {
    // Only the calling thread touches the vector object; it never waits, so
    // the team finishes whatever its size.
    if (omp_get_thread_num() == 0) {
      for (size_t end = target.size(); end < size;) {
        end = std::min(size, end + kGrowStretch);
        target.resize(end);
        built.store(end, std::memory_order_release);
      }
    }
    for (;;) {
      const size_t s = next.fetch_add(1, std::memory_order_relaxed);
      if (s >= stretches) break;
      const size_t first = s * kGrowStretch, last = std::min(size, first + kGrowStretch);
      while (built.load(std::memory_order_acquire) < last) std::this_thread::yield();
      write(out, first, last);
    }
  }
}

// target = source, element by element through the team, converting precision
// where the two differ; target's memory is reused when it is large enough.
template <typename To, typename From>
void parallel_assign(std::vector<std::complex<To>>& target, const std::vector<std::complex<From>>& source) {
  const std::complex<From>* in = source.data();
  resize_and_write(target, source.size(), [in](std::complex<To>* out, uint64_t first, uint64_t last) {
    if constexpr (std::is_same_v<To, From>) {
      std::copy(in + first, in + last, out + first);
    } else if constexpr (std::is_same_v<From, double>) {
      for (uint64_t i = first; i < last; ++i) out[i] = engine::narrow<To>(in[i]);
    } else {
      for (uint64_t i = first; i < last; ++i) out[i] = std::complex<To>(in[i]);
    }
  });
}

[[noreturn]] void unsupported_kind(GateType type) {
  throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
}

}  // namespace

// ---------------------------------------------------------------- storage

template <typename T>
void QStateCPU<T>::init_state() {
  if (!m_holding_init_state) {
    check_qubit_count(m_qubits_num, __func__);
    assign_zero_state_of(m_state, m_qubits_num, __func__);
    m_state[0] = 1;
    return;
  }
  const size_t held_qubits = static_cast<size_t>(std::log2(static_cast<double>(m_init_state.size())));
  if (held_qubits < m_qubits_num) KORVO_THROW("init_state qubits num error.");
  parallel_assign(m_state, m_init_state);
  m_qubits_num = held_qubits;
}

template <typename T>
void QStateCPU<T>::init_state(size_t n, const std::vector<std::complex<double>>& amplitudes) {
  check_qubit_count(n, __func__);
  if (amplitudes.empty()) {
    assign_zero_state_of(m_state, n, __func__);
    m_state[0] = 1;
    m_qubits_num = n;
    m_holding_init_state = false;
    return;
  }
  // A wrong length leaves everything as it was.
  if (amplitudes.size() != (size_t{1} << n)) throw std::runtime_error("Error: init_state size.");
  parallel_assign(m_init_state, amplitudes);
  parallel_assign(m_state, m_init_state);
  m_qubits_num = n;
  m_holding_init_state = true;
}

template <typename T>
void QStateCPU<T>::init_matrix_state(size_t n, const std::vector<std::complex<double>>& matrix) {
  if (!matrix.empty()) {
    const std::string message = "init_matrix_state starts only from the identity: pass an empty matrix list";
    report_error_line(__FILE__, __LINE__, __func__, message);
    throw std::invalid_argument(message);
  }
  if (n % 2 != 0) {
    const std::string message = "init_matrix_state needs an even qubit count, got " + std::to_string(n);
    report_error_line(__FILE__, __LINE__, __func__, message);
    throw std::invalid_argument(message);
  }
  check_qubit_count(n, __func__);
  assign_zero_state_of(m_state, n, __func__);
  const size_t side = size_t{1} << (n / 2);
  for (size_t i = 0; i < side; ++i) m_state[i * (side + 1)] = 1;
  m_qubits_num = n;
}

template <typename T>
std::vector<std::complex<double>> QStateCPU<T>::get_state_vector() const {
  std::vector<std::complex<double>> result;
  get_state_vector(result);
  return result;
}

template <typename T>
void QStateCPU<T>::get_state_vector(std::vector<std::complex<double>>& out) const {
  parallel_assign(out, m_state);
}

template <typename T>
std::vector<std::complex<T>> QStateCPU<T>::convert(const std::vector<std::complex<double>>& values) const {
  std::vector<std::complex<T>> result;
  parallel_assign(result, values);
  return result;
}

template <typename T>
size_t QStateCPU<T>::_omp_thread_num(size_t count) {
  return static_cast<size_t>(parallel::full_team(count));
}

// ---------------------------------------------------------------- index helpers

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, size_t q) {
  check_position(q, __func__);
  const uint64_t x = static_cast<uint64_t>(g);
  const uint64_t low = (uint64_t{1} << q) - 1;
  return static_cast<int64_t>((x & low) | ((x & ~low) << 1));
}

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, size_t q0, size_t q1) {
  std::vector<size_t> positions{std::min(q0, q1), std::max(q0, q1)};
  return _insert(positions, 2, g);
}

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, size_t q0, size_t q1, size_t q2) {
  return _insert({q0, q1, q2}, 3, g);
}

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, size_t q0, size_t q1, size_t q2, size_t q3) {
  return _insert({q0, q1, q2, q3}, 4, g);
}

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, size_t q0, size_t q1, size_t q2, size_t q3, size_t q4) {
  return _insert({q0, q1, q2, q3, q4}, 5, g);
}

template <typename T>
int64_t QStateCPU<T>::_insert(int64_t g, std::vector<size_t>& qubits) {
  std::sort(qubits.begin(), qubits.end());
  return _insert(qubits, static_cast<int>(qubits.size()), g);
}

template <typename T>
int64_t QStateCPU<T>::_insert(const std::vector<size_t>& qubits, int k, int64_t g) {
  if (k < 0 || static_cast<size_t>(k) > qubits.size()) {
    const std::string message = "_insert: " + std::to_string(k) + " positions asked of a list of " +
                                std::to_string(qubits.size());
    report_error_line(__FILE__, __LINE__, __func__, message);
    throw std::out_of_range(message);
  }
  for (int j = 0; j < k; ++j) check_position(qubits[static_cast<size_t>(j)], __func__);
  uint64_t x = static_cast<uint64_t>(g);
  for (int j = 0; j < k; ++j) {
    const size_t q = qubits[static_cast<size_t>(j)];
    const uint64_t low = (uint64_t{1} << q) - 1;
    x = (x & low) | ((x >> q) << (q + 1));
  }
  return static_cast<int64_t>(x);
}

template <typename T>
void QStateCPU<T>::load_index(int64_t base, int k, int64_t* out, size_t count, const std::vector<size_t>& qubits) {
  if (k < 0 || static_cast<size_t>(k) > qubits.size()) {
    const std::string message = "load_index: " + std::to_string(k) + " positions asked of a list of " +
                                std::to_string(qubits.size());
    report_error_line(__FILE__, __LINE__, __func__, message);
    throw std::out_of_range(message);
  }
  for (int b = 0; b < k; ++b) check_position(qubits[static_cast<size_t>(b)], __func__);
  for (size_t j = 0; j < count; ++j) {
    int64_t index = base;
    for (int b = 0; b < k; ++b)
      if (j >> b & 1) index += int64_t{1} << qubits[static_cast<size_t>(b)];
    out[j] = index;
  }
}

// ---------------------------------------------------------------- one and two qubits

template <typename T>
void QStateCPU<T>::apply_single_gate(size_t q, const matrix_type& matrix, bool dagger, GateType type) {
  apply_single_gate_with_control(q, {}, matrix, dagger, type);
}

template <typename T>
void QStateCPU<T>::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls,
                                                  const matrix_type& matrix, bool dagger, GateType type) {
  const engine::KindUse use = engine::single_kind_use(type);
  if (use == engine::KindUse::unsupported) unsupported_kind(type);
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_qubit(q, m_qubits_num, __func__);
  engine::check_controls(controls, {q}, m_qubits_num, __func__);
  if (use == engine::KindUse::nothing) return;
  if (use != engine::KindUse::named) engine::check_matrix(matrix.size(), 1, __func__);
  engine::route_single(engine::StateView<T>{m_state.data(), m_qubits_num}, q, controls, matrix, dagger, type);
}

template <typename T>
void QStateCPU<T>::apply_double_gate(size_t q0, size_t q1, const matrix_type& matrix, bool dagger, GateType type) {
  apply_double_gate_with_control(q0, q1, {}, matrix, dagger, type);
}

template <typename T>
void QStateCPU<T>::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                  const matrix_type& matrix, bool dagger, GateType type) {
  const engine::KindUse use = engine::double_kind_use(type);
  if (use == engine::KindUse::unsupported) unsupported_kind(type);
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_targets({q0, q1}, m_qubits_num, __func__);
  engine::check_controls(controls, {q0, q1}, m_qubits_num, __func__);
  if (use != engine::KindUse::named) engine::check_matrix(matrix.size(), 2, __func__);
  engine::route_double(engine::StateView<T>{m_state.data(), m_qubits_num}, q0, q1, controls, matrix, dagger, type);
}

template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, const matrix_type& matrix, bool dagger) {
  _single_qubit_normal_unitary(q, {}, matrix, dagger);
}

template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, const std::vector<size_t>& controls,
                                                const matrix_type& matrix, bool dagger) {
  apply_single_gate_with_control(q, controls, matrix, dagger, GateType::U4);
}

template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, const matrix_type& matrix, bool dagger) {
  _double_qubit_normal_unitary(q0, q1, {}, matrix, dagger);
}

template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                const matrix_type& matrix, bool dagger) {
  apply_double_gate_with_control(q0, q1, controls, matrix, dagger, GateType::ORACLE);
}

// ---------------------------------------------------------------- any number of targets

template <typename T>
void QStateCPU<T>::apply_dense(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                               const matrix_type& matrix, bool dagger, bool allow_avx2, const char* caller) {
  engine::check_state(m_qubits_num, m_state.size(), caller);
  engine::check_targets(qubits, m_qubits_num, caller);
  engine::check_controls(controls, qubits, m_qubits_num, caller);
  engine::check_matrix(matrix.size(), qubits.size(), caller);
  const engine::StateView<T> view{m_state.data(), m_qubits_num};
  const size_t k = qubits.size();
  if (k <= 2) {
    engine::apply_small(view, qubits, controls, matrix, dagger);
  } else {
    const engine::DenseGate<T> gate = engine::prepare_dense<T>(qubits, controls, matrix, dagger);
    if (allow_avx2 && k <= 5 && is_supported_avx2())
      engine::dense_vector(view, gate);
    else
      engine::dense_portable(view, gate);
  }
}

template <typename T>
void QStateCPU<T>::apply_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger) {
  apply_dense(qubits, {}, matrix, dagger, true, __func__);
}

template <typename T>
void QStateCPU<T>::apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                                      const matrix_type& matrix, bool dagger) {
  apply_dense(qubits, controls, matrix, dagger, false, __func__);
}

template <typename T>
void QStateCPU<T>::_three_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                                     const std::vector<size_t>& controls) {
  engine::check_target_count(qubits.size(), 3, __func__);
  apply_dense(qubits, controls, matrix, dagger, false, __func__);
}

template <typename T>
void QStateCPU<T>::_four_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
  engine::check_target_count(qubits.size(), 4, __func__);
  apply_dense(qubits, controls, matrix, dagger, false, __func__);
}

template <typename T>
void QStateCPU<T>::_five_qubit_gate(const std::vector<size_t>& qubits, const matrix_type& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
  engine::check_target_count(qubits.size(), 5, __func__);
  apply_dense(qubits, controls, matrix, dagger, false, __func__);
}

// ---------------------------------------------------------------- fusion entry points

template <typename T>
void QStateCPU<T>::single_qubit_gate_fusion(size_t q, const matrix_type& matrix) {
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_qubit(q, m_qubits_num, __func__);
  engine::check_matrix(matrix.size(), 1, __func__);
  const engine::StateView<T> view{m_state.data(), m_qubits_num};
  engine::apply_small(view, {q}, {}, engine::transposed(matrix, 2), false);
}

template <typename T>
void QStateCPU<T>::double_qubit_gate_fusion(size_t q0, size_t q1, const matrix_type& matrix) {
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_targets({q0, q1}, m_qubits_num, __func__);
  engine::check_matrix(matrix.size(), 2, __func__);
  const engine::StateView<T> view{m_state.data(), m_qubits_num};
  engine::apply_small(view, {q0, q1}, {}, engine::transposed(matrix, 4), false);
}

template <typename T>
void QStateCPU<T>::triple_qubit_gate_fusion(size_t q0, size_t q1, const matrix_type& matrix) {
  double_qubit_gate_fusion(std::min(q0, q1), std::max(q0, q1), matrix);
}

// ---------------------------------------------------------------- read-out

template <typename T>
bool QStateCPU<T>::apply_measure(size_t q) {
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_qubit(q, m_qubits_num, __func__);
  return engine::measure_qubit(engine::StateView<T>{m_state.data(), m_qubits_num}, q);
}

template <typename T>
std::vector<size_t> QStateCPU<T>::apply_measure(std::vector<size_t> qubits) {
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  for (size_t q : qubits) engine::check_qubit(q, m_qubits_num, __func__);
  std::vector<size_t> outcomes(qubits.size(), 0);
  for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = apply_measure(qubits[i]) ? 1 : 0;
  return outcomes;
}

template <typename T>
void QStateCPU<T>::pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) const {
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  if (!qubits.empty()) engine::check_targets(qubits, m_qubits_num, __func__);
  engine::add_probabilities(engine::ConstStateView<T>{m_state.data(), m_qubits_num}, qubits, probabilities);
}

template <typename T>
double QStateCPU<T>::get_expectation_value(std::vector<size_t> qubits, const matrix_type& matrix) const {
  if (qubits.size() != 1 && qubits.size() != 2) KORVO_THROW("get_expectation_value error");
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_targets(qubits, m_qubits_num, __func__);
  engine::check_matrix(matrix.size(), qubits.size(), __func__);
  return engine::transformed_norm(engine::ConstStateView<T>{m_state.data(), m_qubits_num}, qubits, matrix);
}

template <typename T>
double QStateCPU<T>::branch_weight(const std::vector<size_t>& qubits, const matrix_type& matrix) const {
  if (qubits.size() == 1 || qubits.size() == 2) return get_expectation_value(qubits, matrix);
  engine::check_state(m_qubits_num, m_state.size(), __func__);
  engine::check_targets(qubits, m_qubits_num, __func__);
  engine::check_matrix(matrix.size(), qubits.size(), __func__);
  return engine::transformed_norm(engine::ConstStateView<T>{m_state.data(), m_qubits_num}, qubits, matrix);
}

template class QStateCPU<double>;
template class QStateCPU<float>;

}  // namespace Korvo3
