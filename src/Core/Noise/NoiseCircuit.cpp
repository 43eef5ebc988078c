#include "Core/Noise/NoiseCircuit.h"

#include <algorithm>

#include "Core/Noise/internal/ReadOut.h"
#include "Core/Threads/internal/PerThread.h"

namespace Korvo3 {
namespace {

// Kinds above this (barrier, measure, echo, idle) act on nothing.
constexpr int kLastActingKind = 52;

}  // namespace

NoiseCircuit& NoiseCircuit::get_instance() {
  return parallel::first_use([] { return new NoiseCircuit(); });
}

void NoiseCircuit::process_gate(const QGate& gate) {
  const GateType type = gate.gate_type();
  if (type > kLastActingKind) return;

  std::vector<size_t> controls = gate.control_qubits();
  controls.insert(controls.end(), m_traversal_info.controls.begin(), m_traversal_info.controls.end());
  std::sort(controls.begin(), controls.end());
  controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
  m_prog << (m_traversal_info.dagger ? gate.dagger() : gate).control(controls);

  // The controls only decide whether the gate acts; the error belongs to
  // the qubits it acts on. A gate without targets is left for the machine
  // to refuse.
  const std::vector<size_t> targets = gate.target_qubits();
  if (targets.empty()) return;
  if (m_noise) {
    m_noise->error_lists(type, targets, m_lists);
    for (const auto* errors : m_lists)
      for (const RozudavError& error : *errors) insert_error(error, targets);
    return;
  }
  if (!m_model.check(type, targets)) return;
  for (const RozudavError& error : m_model.get_rozudav_error(type, targets)) insert_error(error, targets);
}

void NoiseCircuit::insert_error(const RozudavError& error, const std::vector<size_t>& targets) {
  if (error.error_type() == NoiseOpType::PAULI_MAP)
    m_prog << error.error_circuit(targets);
  else
    m_prog << error.error_karus(targets);
}

void NoiseCircuit::process_karus(const Karus& karus) { m_prog << karus; }

void NoiseCircuit::process_measure(const QMeasure& measure) {
  QMeasure copy(measure);
  if (const internal::ReadOutMatrix* matrix = internal::model_read_out(model(), measure.get_qubit()))
    copy.set_read_out_error(*matrix);
  m_prog << copy;
}

}  // namespace Korvo3
