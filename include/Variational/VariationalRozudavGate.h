#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Variational/ParamExpression.h"

namespace Korvo3 {

// A gate angle: a fixed number or an expression over a Parameter.
using ParamVariant = std::variant<double, ParamExpression>;

// A fixed gate whose parameters are replaced, at every evaluation, by the
// values of an ordered list of numbers and expressions. The member order is
// shared with the companion Python module: do not reorder.
class VariationalRozudavGate {
 public:
  VariationalRozudavGate() = default;
  VariationalRozudavGate(const QGate& gate);
  // An empty list gives the fixed gate with its own kind; otherwise every
  // expression must read the same Parameter (std::runtime_error
  // " VariationalRozudavGate: the mutalbe params has different parameter.\n").
  // A number or a number written into an expression that is not finite
  // raises std::invalid_argument naming the gate.
  VariationalRozudavGate(const QGate& gate, const std::vector<ParamVariant>& params, GateType type);

  void reset();
  VariationalRozudavGate& operator=(const QGate& gate);

  std::shared_ptr<Parameter> parameter() const { return m_parameter; }
  bool has_mutable_param() const { return !m_params.empty(); }
  GateType gate_type() const { return m_gate_type; }
  std::vector<size_t> qubits() const { return m_gate.qubits(); }
  QGate& dagger_in_place() { return m_gate.dagger_in_place(); }
  void collect_variables(ParamExpression& expression);
  VQCParamSystem::VariableSet& variables() { return m_variables; }
  const VQCParamSystem::VariableSet& variables() const { return m_variables; }
  const QGate& fixed_gate() const { return m_gate; }

  void get_params(std::vector<ParamVariant>& params) const { params = m_params; }
  void get_params(std::vector<double>& params) const;

  // The fixed gate with its parameters evaluated from the bound values; an
  // angle that is not a finite number raises std::invalid_argument naming the gate.
  QGate to_qgate();
  // The gate's name and qubits, as error texts name it ("RY on q[0]").
  std::string name_and_qubits() const;
  std::string to_string(size_t decimals) const;
  // A copy whose expressions read `target`, element positions mapped through `map`.
  VariationalRozudavGate another_object(std::shared_ptr<Parameter> target, const VQCParamSystem::PositionMap& map) const;

 private:
  void refuse_non_finite(double value, const char* source) const;
  void refuse_non_finite_numbers() const;

  std::vector<ParamVariant> m_params;
  std::shared_ptr<Parameter> m_parameter;
  VQCParamSystem::VariableSet m_variables;
  bool m_has_param_list = false;
  GateType m_gate_type = GATE_UNDEFINED;
  QGate m_gate;
};

// The factories are named after the gate kinds, which the unscoped GateType
// enumerators already take in Korvo3; they live one namespace down.
namespace VariationalGates {
using V = const ParamVariant&;
VariationalRozudavGate RX(size_t q, V angle);
VariationalRozudavGate RY(size_t q, V angle);
VariationalRozudavGate RZ(size_t q, V angle);
VariationalRozudavGate P(size_t q, V angle);
VariationalRozudavGate U1(size_t q, V angle);
VariationalRozudavGate IDLE(size_t q, V angle);
VariationalRozudavGate U2(size_t q, V a, V b);
VariationalRozudavGate RPHI(size_t q, V a, V b);
VariationalRozudavGate U3(size_t q, V a, V b, V c);
VariationalRozudavGate U4(size_t q, V a, V b, V c, V d);
VariationalRozudavGate RXX(size_t q0, size_t q1, V angle);
VariationalRozudavGate RYY(size_t q0, size_t q1, V angle);
VariationalRozudavGate RZZ(size_t q0, size_t q1, V angle);
VariationalRozudavGate RZX(size_t q0, size_t q1, V angle);
VariationalRozudavGate CP(size_t q0, size_t q1, V angle);
VariationalRozudavGate CR(size_t q0, size_t q1, V angle);
VariationalRozudavGate CU(size_t q0, size_t q1, V a, V b, V c, V d);
// Rotations on `target` controlled by `control`, under the codes 46, 47 and
// 48; a control equal to the target raises std::invalid_argument.
VariationalRozudavGate CRX(size_t control, size_t target, V angle);
VariationalRozudavGate CRY(size_t control, size_t target, V angle);
VariationalRozudavGate CRZ(size_t control, size_t target, V angle);
}  // namespace VariationalGates

// Gate-type codes of the variational controlled rotations; no name table knows them.
inline constexpr GateType kVariationalCRX = static_cast<GateType>(46);
inline constexpr GateType kVariationalCRY = static_cast<GateType>(47);
inline constexpr GateType kVariationalCRZ = static_cast<GateType>(48);

}  // namespace Korvo3
