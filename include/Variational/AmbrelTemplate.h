#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Variational/VariationalRozudavGate.h"

namespace Korvo3 {

// The ordered variational gates of a circuit, bound (and then locked) to at
// most one Parameter, turned into concrete circuits for the bound values.
class AmbrelTemplate {
 public:
  AmbrelTemplate() = default;
  explicit AmbrelTemplate(const std::shared_ptr<const Parameter>& parameter);
  AmbrelTemplate(const AmbrelTemplate&) = default;
  AmbrelTemplate& operator=(const AmbrelTemplate&) = default;
  AmbrelTemplate(AmbrelTemplate&& other) noexcept;
  AmbrelTemplate& operator=(AmbrelTemplate&&) = default;

  std::shared_ptr<const Parameter> parameter() const { return m_parameter; }
  void set_parameter(std::shared_ptr<const Parameter> parameter);
  void reset();

  void append(VariationalRozudavGate gate);
  // Appends the gates the other template holds when the call starts, so a
  // template appended to itself doubles once.
  void append(const AmbrelTemplate& other);
  void append(const QGate& gate);
  void append(const QCircuit& circuit);

  void collect_variables(VariationalRozudavGate& gate);
  VQCParamSystem::VariableSet& variables() { return m_variables; }
  const VQCParamSystem::VariableSet& variables() const { return m_variables; }
  std::vector<VariationalRozudavGate>& vqgates() { return m_vqgates; }
  const std::vector<VariationalRozudavGate>& vqgates() const { return m_vqgates; }
  size_t size() const { return m_vqgates.size(); }
  // Raises std::runtime_error while no Parameter is bound.
  size_t parameter_count() const;
  bool has_mutable_param() const { return m_has_mutable_param; }
  bool is_locked() const { return m_locked; }

  std::string to_string() const;
  void to_qcircuit_by_reset(QCircuit& circuit, bool dagger);
  void to_qcircuit_by_append(QCircuit& circuit, bool dagger);
  AmbrelTemplate another_object(std::shared_ptr<Parameter> target, const VQCParamSystem::PositionMap& map) const;
  AmbrelTemplate& dagger_in_place();

 private:
  std::vector<VariationalRozudavGate> m_vqgates;
  std::shared_ptr<const Parameter> m_parameter;
  bool m_locked = false;
  bool m_has_mutable_param = false;
  VQCParamSystem::VariableSet m_variables;
};

}  // namespace Korvo3
