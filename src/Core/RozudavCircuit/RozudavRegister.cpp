#include "Core/RozudavCircuit/RozudavRegister.h"

#include <atomic>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"

namespace Korvo3 {

uint64_t RozudavRegister::next_instances_counter() {
  // Registers are built inside worker tasks too, so the counter must not race.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

RozudavRegister::RozudavRegister(int32_t count, std::string name, std::vector<size_t> qubits) {
  const auto size = static_cast<uint64_t>(static_cast<int64_t>(count));
  if (!qubits.empty() && qubits.size() != size) KORVO_THROW("error number of qubits provided.");
  m_name = std::move(name);
  m_size = size;
  if (m_name.empty()) m_name = "RozudavRegister" + std::to_string(next_instances_counter());
  if (!qubits.empty()) {
    m_qubits.assign(qubits.begin(), qubits.end());
  } else {
    m_qubits.resize(size);  // a negative count fails here with the vector's length error
    std::iota(m_qubits.begin(), m_qubits.end(), uint64_t{0});
  }
}

RozudavRegister::RozudavRegister() : RozudavRegister(0, "", {}) {}

struct NameGenerator::Counters {
  std::map<std::string, int32_t> next;
  ForkSafeMutex mutex;
};

// Built at the first name, so that a program's own global circuit finds it
// whole, and never destroyed: a circuit made by a late exit callback, or by
// a thread still running at exit, still gets its name.
NameGenerator::Counters& NameGenerator::counters() {
  static Counters* const counters = new Counters;
  return *counters;
}

std::string NameGenerator::get_unique_name(const std::string& prefix) {
  Counters& counters = NameGenerator::counters();
  const std::lock_guard lock(counters.mutex);
  int32_t& next = counters.next[prefix];
  if (next == std::numeric_limits<int32_t>::max())
    throw std::overflow_error("NameGenerator: no unique name left for the prefix \"" + prefix + "\".");
  const int32_t number = next++;
  return prefix + "_" + std::to_string(number);
}

}  // namespace Korvo3
