#include "Core/RozudavCircuit/RozudavGate/QGate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3 {
namespace {

// Gate kinds run from GATE_NOP to IDLE.
constexpr size_t kGateTypeSpan = size_t(IDLE - GATE_NOP + 1);

std::vector<uint64_t> to_stored(const std::vector<size_t>& qubits) {
  return std::vector<uint64_t>(qubits.begin(), qubits.end());
}

// Where the two are one type the list is taken over rather than copied.
std::vector<uint64_t> to_stored(std::vector<size_t>&& qubits) {
  if constexpr (std::is_same_v<size_t, uint64_t>)
    return std::move(qubits);
  else
    return to_stored(qubits);
}

std::vector<size_t> to_public(const std::vector<uint64_t>& qubits) {
  return std::vector<size_t>(qubits.begin(), qubits.end());
}

bool contains(const std::vector<uint64_t>& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A control that is also a target would make the gate's matrix wrong and turn
// it into a no-op in the engine, so every control operation refuses it.
void refuse_target_as_control(const std::vector<uint64_t>& targets, const std::vector<size_t>& controls) {
  for (size_t control : controls)
    if (control >= kRegisterLimit) throw_register_index(control, "control qubit", "QGate control");
  for (size_t control : controls)
    if (contains(targets, control))
      KORVO_THROW("You have set same control and target qubit " + std::to_string(control));
}

// A list that becomes a gate's controls (when it is made or controlled
// again) names each qubit once: refused as a circuit refuses it.
void refuse_repeated_control(const std::vector<size_t>& controls) {
  for (size_t i = 0; i < controls.size(); ++i)
    if (std::find(controls.begin(), controls.begin() + i, controls[i]) != controls.begin() + i)
      throw std::runtime_error(fmt::format("You have set an illegal control qubit {}.", controls[i]));
}

// Targets a gate kind acts on; 0 where any number is accepted (barriers,
// oracles and the kinds that mark no gate).
size_t targets_of_kind(GateType type) {
  switch (type) {
    case TOFFOLI: return 3;
    case P00: case P11: case CNOT: case CZ: case CU: case CP: case MS:
    case RYY: case RXX: case RZZ: case RZX: case ISWAP: case SQISWAP: case SWAP:
      return 2;
    case GATE_NOP: case GATE_UNDEFINED: case ORACLE: case BARRIER: case Measure:
      return 0;
    default:
      return 1;
  }
}

// The name of each kind, indexed from the lowest value, or null where the
// value names no kind: every gate made reads it, so by index rather than
// through the ordered table.
const std::string* kind_name(GateType type) {
  static const auto* const names = [] {
    auto* table = new std::array<const std::string*, kGateTypeSpan>{};
    for (const auto& [kind, name] : gate_type_names_table()) table->at(size_t(kind - GATE_NOP)) = &name;
    return table;
  }();
  const auto index = static_cast<int64_t>(type) - GATE_NOP;
  return index >= 0 && index < int64_t(kGateTypeSpan) ? (*names)[size_t(index)] : nullptr;
}

// Kinds, qubit counts, indices and parameters are checked here, where a gate
// is made: a gate that got past would fail much later, in an engine, with a
// text that no longer names what was wrong. Gives the kind's name.
const std::string& check_gate_input(GateType type, const std::vector<size_t>& targets,
                                    const std::vector<size_t>& controls, const std::vector<double>& parameters) {
  const std::string* known = kind_name(type);
  if (known == nullptr)
    throw std::invalid_argument(fmt::format("QGate: {} is not a gate kind", static_cast<int32_t>(type)));
  const std::string& name = *known;
  const size_t needed = targets_of_kind(type);
  if (needed != 0 && targets.size() != needed)
    throw std::invalid_argument(
        fmt::format("QGate: gate {} takes {} target qubit(s), got {}", name, needed, targets.size()));
  for (size_t q : targets)
    if (q >= kRegisterLimit) throw_register_index(q, "qubit", "QGate " + name);
  for (size_t q : controls)
    if (q >= kRegisterLimit) throw_register_index(q, "control qubit", "QGate " + name);
  refuse_repeated_control(controls);
  for (double value : parameters)
    if (!std::isfinite(value)) throw_not_finite(value, "QGate " + name + " parameter");
  return name;
}

}  // namespace

QGate::QGate(GateType type, std::vector<size_t> qubits, std::vector<double> parameters) {
  const std::string& name = check_gate_input(type, qubits, {}, parameters);
  m_gate_type = type;
  m_parameters = std::move(parameters);
  m_target_qubits = to_stored(std::move(qubits));
  m_name = name;
}

QGate::QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
             std::vector<double> parameters) {
  const std::string& name = check_gate_input(type, targets, controls, parameters);
  m_gate_type = type;
  m_parameters = std::move(parameters);
  m_target_qubits = to_stored(std::move(targets));
  m_control_qubits = to_stored(std::move(controls));
  m_name = name;
}

std::vector<size_t> QGate::target_qubits() const { return to_public(m_target_qubits); }

std::vector<size_t> QGate::control_qubits() const { return to_public(m_control_qubits); }

std::vector<size_t> QGate::qubits() const {
  std::vector<size_t> all = to_public(m_control_qubits);
  all.insert(all.end(), m_target_qubits.begin(), m_target_qubits.end());
  return all;
}

QGate QGate::dagger() const {
  QGate copy(*this);
  copy.m_is_dagger = !m_is_dagger;
  return copy;
}

QGate& QGate::dagger_in_place() {
  m_is_dagger = !m_is_dagger;
  return *this;
}

QGate& QGate::set_dagger(bool is_dagger) {
  m_is_dagger = is_dagger;
  return *this;
}

void QGate::check_controllable() const {
  if (m_gate_type > 52) throw std::runtime_error(fmt::format("Gate {} not support control.", gate_type_name(m_gate_type)));
}

QGate QGate::control(const std::vector<size_t>& controls) const {
  QGate copy(*this);
  copy.control_in_place(controls);
  return copy;
}

QGate QGate::control(size_t control_qubit) const {
  if (!m_target_qubits.empty() && m_target_qubits.front() == control_qubit) throw std::runtime_error("Control error!!!!");
  refuse_target_as_control(m_target_qubits, {control_qubit});
  QGate copy(*this);
  copy.m_control_qubits = {control_qubit};
  return copy;
}

QGate& QGate::control_in_place(const std::vector<size_t>& controls) {
  check_controllable();
  refuse_target_as_control(m_target_qubits, controls);
  refuse_repeated_control(controls);
  m_control_qubits = to_stored(controls);
  return *this;
}

QGate QGate::add_control(size_t control_qubit) {
  check_controllable();
  QGate copy(*this);
  copy.add_control_in_place(control_qubit);
  return copy;
}

QGate& QGate::add_control_in_place(size_t control_qubit) {
  refuse_target_as_control(m_target_qubits, {control_qubit});
  if (!contains(m_control_qubits, control_qubit)) m_control_qubits.push_back(control_qubit);
  return *this;
}

QGate& QGate::add_control_in_place(const std::vector<size_t>& controls) {
  refuse_target_as_control(m_target_qubits, controls);
  for (size_t control : controls) add_control_in_place(control);
  return *this;
}

void QGate::clear_control() { m_control_qubits.clear(); }

}  // namespace Korvo3
