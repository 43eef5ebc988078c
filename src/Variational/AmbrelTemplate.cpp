/*
 * Keeps an ordered list of gates, in which all gates with a mutable parameter must share one
 * Parameter object, and writes them out as a circuit. The Parameter is bound by the constructor,
 * by set_parameter or by the first such gate appended, and binding it locks the template until
 * reset. Appending a variational gate also records its variables, while a plain gate only joins
 * the list. The circuit writers turn each gate into a fixed one, in list order or, for the dagger,
 * backwards.
 */
#include "Variational/AmbrelTemplate.h"

#include <algorithm>
#include <stdexcept>

namespace Korvo3 {

AmbrelTemplate::AmbrelTemplate(const std::shared_ptr<const Parameter>& parameter)
    : m_parameter(parameter), m_locked(true) {}

AmbrelTemplate::AmbrelTemplate(AmbrelTemplate&& other) noexcept
    : m_vqgates(std::move(other.m_vqgates)),
      m_parameter(std::move(other.m_parameter)),
      m_locked(other.m_locked),
      m_has_mutable_param(other.m_has_mutable_param),
      m_variables(std::move(other.m_variables)) {
  // A moved-from container is valid but its content is unspecified, so both are emptied
  // explicitly.
  other.m_vqgates.clear();
  other.m_variables.clear();
}

// Works only while unlocked, and locks again at once: a second call needs a reset in between,
// which also drops the gates.
void AmbrelTemplate::set_parameter(std::shared_ptr<const Parameter> parameter) {
  if (m_locked)
    throw std::runtime_error("AmbrelTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
  m_parameter = std::move(parameter);
  m_locked = true;
}

void AmbrelTemplate::reset() {
  m_parameter.reset();
  m_locked = false;
  m_has_mutable_param = false;
  m_vqgates.clear();
}

namespace {
const char* const kOtherParameter = "AmbrelTemplate::append : parameters should be same. ";
}  // namespace

void AmbrelTemplate::append(VariationalRozudavGate gate) {
  if (gate.has_mutable_param()) {
    if (m_parameter) {
      // Parameters are compared by address: two objects with equal values still count as
      // different. The test comes before any change, so a refused gate leaves the template as it
      // was.
      if (m_parameter.get() != gate.parameter().get()) throw std::runtime_error(kOtherParameter);
    } else {
      m_parameter = gate.parameter();
      m_locked = true;
    }
    m_has_mutable_param = true;
  }
  m_vqgates.push_back(std::move(gate));
  // Read from the stored gate, since the argument has just been moved from.
  collect_variables(m_vqgates.back());
}

// A layered circuit is built by many appends, so one costs what the appended
// gates cost. The gates are judged before anything changes, so a refused
// gate leaves this template as it was; running out of memory half way is
// undone to the same state.
void AmbrelTemplate::append(const AmbrelTemplate& other) {
  const size_t count = other.m_vqgates.size();  // read once: `other` may be this template
  const Parameter* bound = m_parameter.get();
  size_t variable_count = 0;
  for (size_t i = 0; i < count; ++i) {
    const VariationalRozudavGate& gate = other.m_vqgates[i];
    variable_count += gate.variables().size();
    if (!gate.has_mutable_param()) continue;
    if (bound && bound != gate.parameter().get()) throw std::runtime_error(kOtherParameter);
    // The first parameter met binds the rest of the check, so two gates of `other` that disagree
    // are refused even when this template has none yet.
    if (!bound) bound = gate.parameter().get();
  }
  // Room for every gate first, growing as push_back would: a reserve of the
  // exact size on each call would move the whole list every time.
  if (m_vqgates.capacity() - m_vqgates.size() < count)
    m_vqgates.reserve(std::max(m_vqgates.size() + count, 2 * m_vqgates.capacity()));
  const size_t old_size = m_vqgates.size();
  const std::shared_ptr<const Parameter> old_parameter = m_parameter;
  const bool old_locked = m_locked, old_has_mutable_param = m_has_mutable_param;
  std::vector<VQCParamSystem::VariableSet::iterator> new_variables;
  // Room is made up front so that recording an inserted variable cannot throw, which would leave
  // that variable out of the undo below.
  new_variables.reserve(variable_count);
  try {
    for (size_t i = 0; i < count; ++i) {
      // When `other` is this template, the reference stays valid through push_back because the
      // capacity was secured above.
      const VariationalRozudavGate& gate = other.m_vqgates[i];
      if (gate.has_mutable_param()) {
        if (!m_parameter) {
          m_parameter = gate.parameter();
          m_locked = true;
        }
        m_has_mutable_param = true;
      }
      m_vqgates.push_back(gate);
      for (const auto& variable : gate.variables()) {
        const auto [where, inserted] = m_variables.insert(variable);
        // Only variables new to the set are noted: the undo must not remove one that earlier gates
        // brought in.
        if (inserted) new_variables.push_back(where);
      }
    }
  } catch (...) {
    for (const auto& where : new_variables) m_variables.erase(where);
    m_vqgates.erase(m_vqgates.begin() + static_cast<std::ptrdiff_t>(old_size), m_vqgates.end());
    m_parameter = old_parameter;
    m_locked = old_locked;
    m_has_mutable_param = old_has_mutable_param;
    throw;
  }
}

void AmbrelTemplate::append(const QGate& gate) {
  m_vqgates.emplace_back(gate);
}

void AmbrelTemplate::append(const QCircuit& circuit) {
  for (const QGate& gate : circuit.gate_operations(false)) append(gate);
}

void AmbrelTemplate::collect_variables(VariationalRozudavGate& gate) {
  m_variables.insert(gate.variables().begin(), gate.variables().end());
}

size_t AmbrelTemplate::parameter_count() const {
  if (!m_parameter) throw std::runtime_error("AmbrelTemplate::parameter_count : no parameter is bound");
  return m_parameter->size();
}

std::string AmbrelTemplate::to_string() const {
  std::string text;
  for (const VariationalRozudavGate& gate : m_vqgates) text += gate.to_string(8);
  return text;
}

void AmbrelTemplate::to_qcircuit_by_reset(QCircuit& circuit, bool dagger) {
  circuit.clear();
  to_qcircuit_by_append(circuit, dagger);
}

// The inverse of a product is the product of the inverses in reverse order: gates A, B, C become
// C†, B†, A†. The dagger is taken on a copy, so the stored gates keep their direction.
void AmbrelTemplate::to_qcircuit_by_append(QCircuit& circuit, bool dagger) {
  if (!dagger) {
    for (VariationalRozudavGate& gate : m_vqgates) circuit << gate.to_qgate();
    return;
  }
  for (auto gate = m_vqgates.rbegin(); gate != m_vqgates.rend(); ++gate) {
    QGate fixed = gate->to_qgate();
    circuit << fixed.dagger_in_place();
  }
}

// The copy starts unbound and gets its parameter from the first copied gate that has a mutable
// one; without such a gate it stays unbound.
AmbrelTemplate AmbrelTemplate::another_object(std::shared_ptr<Parameter> target,
                                              const VQCParamSystem::PositionMap& map) const {
  AmbrelTemplate copy;
  for (const VariationalRozudavGate& gate : m_vqgates) copy.append(gate.another_object(target, map));
  return copy;
}

// Both steps are needed, as in to_qcircuit_by_append, but here the stored gates themselves change.
AmbrelTemplate& AmbrelTemplate::dagger_in_place() {
  std::reverse(m_vqgates.begin(), m_vqgates.end());
  for (VariationalRozudavGate& gate : m_vqgates) gate.dagger_in_place();
  return *this;
}

}  // namespace Korvo3
