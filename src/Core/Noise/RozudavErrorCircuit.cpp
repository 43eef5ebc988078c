#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

#include "Core/Noise/RozudavError.h"
#include "Core/Noise/internal/RozudavError.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/PerThread.h"

namespace Korvo3 {
namespace {

// One engine per thread, so that concurrent noisy runs never share state.
internal::ThreadEngine& error_circuit_engine() {
  return parallel::first_use([] { return new internal::ThreadEngine(); });
}

double uniform_draw() { return internal::unit_draw(error_circuit_engine().engine()); }

// Index of the chosen entry in the map's visiting order.
template <typename Entries>
size_t draw_index(const Entries& map) {
  if (map.size() < 2) return 0;
  double total = 0.0;
  for (const auto& entry : map) total += entry.second;
  const double u = uniform_draw();
  double cumulative = 0.0;
  size_t index = 0;
  for (const auto& entry : map) {
    cumulative = (index + 1 == map.size()) ? 1.0 : cumulative + entry.second / total;
    // Strictly above u, so an entry of weight zero is never chosen.
    if (cumulative > u) return index;
    ++index;
  }
  return map.size() - 1;
}

}  // namespace

namespace internal {
void reseed_error_circuit_engine(uint64_t seed) { error_circuit_engine().seed(seed); }
}  // namespace internal

QCircuit RozudavError::error_circuit(const std::vector<size_t>& qubits) const {
  const PauliEntries& entries = pauli_entries();
  if (entries.empty()) throw std::runtime_error("rozudav error ops is empty.");
  bool pair = false;
  if (qubits.size() == 1) {
    if (m_qubit_num != 1) KORVO_THROW("single gate quantum error qubits != 1.");
  } else if (qubits.size() == 2 && m_qubit_num <= 2) {
    pair = m_qubit_num == 1;
  } else {
    KORVO_THROW("single gate quantum error qubits != 1.");
  }

  // A one-qubit error on two qubits draws from the map of letter pairs, in
  // that map's own visiting order.
  std::string key;
  if (pair) {
    const PauliMap pair_map = NoiseUtils::tensor_entries(entries, entries);
    auto chosen = pair_map.begin();
    std::advance(chosen, static_cast<std::ptrdiff_t>(draw_index(pair_map)));
    key = chosen->first;
  } else {
    key = entries[draw_index(entries)].first;
  }
  if (key.size() != qubits.size()) KORVO_THROW("error_ops and qubits error.");

  QCircuit circuit;
  auto& builder = QGateImplementation::getInstance();
  for (size_t j = 0; j < key.size(); ++j) {
    const GateType type = key[j] == 'X' ? X : key[j] == 'Y' ? Y : key[j] == 'Z' ? Z : GATE_UNDEFINED;
    if (type != GATE_UNDEFINED) circuit << builder.implement(type, {qubits[j]}, {}, {});
  }
  return circuit;
}

}  // namespace Korvo3
