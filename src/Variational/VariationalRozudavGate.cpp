/*
 * Joins a fixed gate with a list of angles that may be plain numbers or expressions over
 * variables, and turns the pair into an ordinary gate once the variables have values. The builder
 * functions at the end make the gate with zero angles and hand the real angles to the constructor,
 * which checks them and stores them in order. to_qgate then evaluates the expressions and puts the
 * results into a copy of the gate. An empty list means that the gate's own angles count, and
 * get_params, to_qgate and to_string branch on that.
 */
#include "Variational/VariationalRozudavGate.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3 {
namespace {

// Commas go before every entry but the first, so {0, 2} gives "q[0],q[2]" and an empty list gives
// an empty text.
std::string qubit_list(const std::vector<size_t>& qubits) {
  std::string list;
  for (size_t k = 0; k < qubits.size(); ++k) {
    if (k) list += ',';
    list += "q[" + std::to_string(qubits[k]) + "]";
  }
  return list;
}

}  // namespace

// m_params stays empty here, so to_qgate later hands back the gate with the angles it already has.
VariationalRozudavGate::VariationalRozudavGate(const QGate& gate) : m_gate_type(gate.gate_type()), m_gate(gate) {}

VariationalRozudavGate::VariationalRozudavGate(const QGate& gate, const std::vector<ParamVariant>& params,
                                               GateType type) {
  // Without angles the type argument is ignored and the gate's own type is taken, the same state
  // as the one-argument constructor leaves.
  if (params.empty()) {
    m_gate_type = gate.gate_type();
    m_gate = gate;
    return;
  }
  for (const ParamVariant& element : params) {
    if (element.index() == 0) {
      m_params.push_back(std::get<0>(element));
      continue;
    }
    ParamExpression expression = std::get<1>(element);
    // The first expression fixes the parameter object and later ones must refer to the same one,
    // since the gate keeps a single m_parameter. Plain numbers skip this test, so they mix freely
    // with expressions.
    if (m_parameter) {
      if (expression.parameter() != m_parameter)
        throw std::runtime_error(" VariationalRozudavGate: the mutalbe params has different parameter.\n");
    } else {
      m_parameter = expression.parameter();
    }
    m_params.push_back(expression);
    collect_variables(expression);
  }
  // The gate has to be stored before the check for finite numbers, because the error text of that
  // check reads the name and qubits from m_gate.
  m_gate = gate;
  m_has_param_list = true;
  m_gate_type = type;
  refuse_non_finite_numbers();
}

std::string VariationalRozudavGate::name_and_qubits() const {
  std::string text = m_gate.name() + " on " + qubit_list(m_gate.target_qubits());
  const std::vector<size_t> controls = m_gate.control_qubits();
  if (!controls.empty()) text += " controlled by " + qubit_list(controls);
  return text;
}

// The source text is put straight after the value in the message, so it brings its own leading
// blank or is empty. It tells a number given directly from one written in an expression or
// computed by it.
void VariationalRozudavGate::refuse_non_finite(double value, const char* source) const {
  if (!std::isfinite(value))
    throw std::invalid_argument(fmt::format("VariationalRozudavGate: gate {} given the parameter {}{}, not a finite number",
                                            name_and_qubits(), value, source));
}

// A NaN or an infinity written into an angle gives a non-finite angle for
// every value of the variables, so it is refused when the gate is made.
void VariationalRozudavGate::refuse_non_finite_numbers() const {
  // A plain number is tested itself, while an expression is asked for a non-finite number written
  // inside it. No variable is evaluated here; computed results are tested in to_qgate.
  for (const ParamVariant& element : m_params) {
    if (element.index() == 0) {
      refuse_non_finite(std::get<0>(element), "");
    } else if (const std::optional<double> number = std::get<1>(element).non_finite_number()) {
      refuse_non_finite(*number, " in its expression");
    }
  }
}

// The angle list must be emptied with the gate, because a list left behind would make to_qgate put
// old angles into whatever gate is assigned next.
void VariationalRozudavGate::reset() {
  m_parameter.reset();
  m_has_param_list = false;
  m_gate_type = GATE_UNDEFINED;
  m_gate = QGate();
  m_params.clear();
}

// Goes through reset first so that angles of the former gate do not outlive it; afterwards the new
// gate's own angles are in force.
VariationalRozudavGate& VariationalRozudavGate::operator=(const QGate& gate) {
  reset();
  m_gate = gate;
  m_gate_type = gate.gate_type();
  return *this;
}

// Inserting into a set merges variables that several angles share, so a variable used in two
// expressions is kept once.
void VariationalRozudavGate::collect_variables(ParamExpression& expression) {
  const VQCParamSystem::VariableSet& variables = expression.variables();
  m_variables.insert(variables.begin(), variables.end());
}

// Gives numbers only for a gate without an angle list. With a list the output comes back empty,
// even if the list holds nothing but plain numbers; to_qgate is the way to those values.
void VariationalRozudavGate::get_params(std::vector<double>& params) const {
  params.clear();
  if (m_params.empty()) params = m_gate.parameters();
}

// Not const, because evaluating an expression works on the element stored in m_params. The values
// keep the order of the list, which is the order of the gate's angles.
QGate VariationalRozudavGate::to_qgate() {
  if (m_params.empty()) return m_gate;
  std::vector<double> values;
  values.reserve(m_params.size());
  for (ParamVariant& element : m_params) {
    if (element.index() == 0) {
      values.push_back(std::get<0>(element));
    } else {
      ParamExpression& expression = std::get<1>(element);
      expression.calculate_expression_val();
      values.push_back(expression.get_expression_val());
      // Finite numbers in an expression can still give an infinity or a NaN for the present
      // variable values, so the result is tested at each evaluation.
      refuse_non_finite(values.back(), " by its expression");
    }
  }
  // The angles go into a copy, so m_gate keeps its own and the next call can start again with
  // other variable values.
  QGate gate = m_gate;
  gate.m_parameters = std::move(values);
  return gate;
}

// Writes the gate with its wrapping blocks, CONTROL outside and DAGGER inside, and closes them in
// reverse order. A gate named RX on qubit 0 with control 1, angle 0.5 and two decimals gives the
// lines "CONTROL q[1]", "RX q[0],(0.50)" and "ENDCONTROL".
std::string VariationalRozudavGate::to_string(size_t decimals) const {
  std::string text;
  const std::vector<size_t> controls = m_gate.control_qubits();
  if (!controls.empty()) text += "CONTROL " + qubit_list(controls) + "\n";
  if (m_gate.is_dagger()) text += "DAGGER\n";
  // Two types are written with a spelling of their own; the rest use the gate's name.
  if (m_gate_type == CP)
    text += "CR ";
  else if (m_gate_type == RPHI)
    text += "RPhi ";
  else
    text += m_gate.name() + " ";
  text += qubit_list(m_gate.target_qubits());
  // The inner braces take the precision from decimals, so 0.5 with three decimals becomes 0.500.
  // Expressions do not pass through here and print themselves.
  const auto number = [decimals](double value) { return fmt::format("{:.{}f}", value, decimals); };
  std::vector<std::string> values;
  for (const ParamVariant& element : m_params)
    values.push_back(element.index() == 0 ? number(std::get<0>(element)) : std::get<1>(element).to_string());
  if (m_params.empty())
    for (double value : m_gate.parameters()) values.push_back(number(value));
  if (!values.empty()) {
    text += ",(";
    for (size_t k = 0; k < values.size(); ++k) {
      if (k) text += ',';
      text += values[k];
    }
    text += ")";
  }
  text += "\n";
  if (m_gate.is_dagger()) text += "ENDDAGGER\n";
  if (!controls.empty()) text += "ENDCONTROL\n";
  return text;
}

// Builds the copy through the constructor, so the new expressions are checked again for a common
// parameter and finite numbers. Passing m_gate_type on matters for the controlled rotations, whose
// type differs from the one they gave the gate builder.
VariationalRozudavGate VariationalRozudavGate::another_object(std::shared_ptr<Parameter> target,
                                                              const VQCParamSystem::PositionMap& map) const {
  std::vector<ParamVariant> params;
  params.reserve(m_params.size());
  for (const ParamVariant& element : m_params) {
    if (element.index() == 0)
      params.emplace_back(std::get<0>(element));
    else
      params.emplace_back(std::get<1>(element).another_object(target, map));
  }
  return VariationalRozudavGate(m_gate, params, m_gate_type);
}

namespace VariationalGates {
namespace {

// A qubit past the register is an index out of range, as create_gate
// reports it; the gate builder would report any fault as a runtime error.
void check_qubits(GateType type, const std::vector<size_t>& qubits) {
  for (size_t q : qubits) check_register_index(q, "qubit", "VariationalGates: gate " + gate_type_name(type));
}

// The zeros only give the builder the right number of angles, two for U2 for example; the real
// ones go into the variational gate. The qubits are checked first because targets is moved away in
// the next call.
VariationalRozudavGate make(GateType type, std::vector<size_t> targets, std::vector<ParamVariant> params) {
  check_qubits(type, targets);
  QGate gate = QGateImplementation::getInstance().implement(type, std::move(targets), {},
                                                            std::vector<double>(params.size(), 0.0));
  return VariationalRozudavGate(gate, params, type);
}

// Builds the plain rotation and adds the control afterwards, so the inner gate is made with the
// type in rotation while the variational gate carries code. Both indexes are range-checked before
// they are compared.
VariationalRozudavGate controlled_rotation(GateType rotation, GateType code, size_t control, size_t target,
                                           V angle) {
  const std::string where = "VariationalGates: gate C" + gate_type_name(rotation);
  check_register_index(control, "control qubit", where);
  check_register_index(target, "qubit", where);
  if (control == target)
    throw std::invalid_argument("VariationalGates: the control qubit " + std::to_string(control) +
                                " is also the target qubit.");
  QGate gate = QGateImplementation::getInstance().implement(rotation, {target}, {}, {0.0});
  return VariationalRozudavGate(gate.add_control(control), {angle}, code);
}

}  // namespace

// The Korvo3:: prefix is needed in these functions: inside this namespace the bare name means the
// function, not the gate type. Angles go into the list in argument order.
VariationalRozudavGate RX(size_t q, V angle) { return make(Korvo3::RX, {q}, {angle}); }
VariationalRozudavGate RY(size_t q, V angle) { return make(Korvo3::RY, {q}, {angle}); }
VariationalRozudavGate RZ(size_t q, V angle) { return make(Korvo3::RZ, {q}, {angle}); }
VariationalRozudavGate P(size_t q, V angle) { return make(Korvo3::P, {q}, {angle}); }
VariationalRozudavGate U1(size_t q, V angle) { return make(Korvo3::U1, {q}, {angle}); }
VariationalRozudavGate IDLE(size_t q, V angle) { return make(Korvo3::IDLE, {q}, {angle}); }
VariationalRozudavGate U2(size_t q, V a, V b) { return make(Korvo3::U2, {q}, {a, b}); }
VariationalRozudavGate RPHI(size_t q, V a, V b) { return make(Korvo3::RPHI, {q}, {a, b}); }
VariationalRozudavGate U3(size_t q, V a, V b, V c) { return make(Korvo3::U3, {q}, {a, b, c}); }
VariationalRozudavGate U4(size_t q, V a, V b, V c, V d) { return make(Korvo3::U4, {q}, {a, b, c, d}); }
VariationalRozudavGate RXX(size_t q0, size_t q1, V angle) { return make(Korvo3::RXX, {q0, q1}, {angle}); }
VariationalRozudavGate RYY(size_t q0, size_t q1, V angle) { return make(Korvo3::RYY, {q0, q1}, {angle}); }
VariationalRozudavGate RZZ(size_t q0, size_t q1, V angle) { return make(Korvo3::RZZ, {q0, q1}, {angle}); }
VariationalRozudavGate RZX(size_t q0, size_t q1, V angle) { return make(Korvo3::RZX, {q0, q1}, {angle}); }
VariationalRozudavGate CP(size_t q0, size_t q1, V angle) { return make(Korvo3::CP, {q0, q1}, {angle}); }
// The same gate as CP under a second name, and to_string writes "CR" for both.
VariationalRozudavGate CR(size_t q0, size_t q1, V angle) { return CP(q0, q1, angle); }
VariationalRozudavGate CU(size_t q0, size_t q1, V a, V b, V c, V d) { return make(Korvo3::CU, {q0, q1}, {a, b, c, d}); }
VariationalRozudavGate CRX(size_t control, size_t target, V angle) {
  return controlled_rotation(Korvo3::RX, kVariationalCRX, control, target, angle);
}
VariationalRozudavGate CRY(size_t control, size_t target, V angle) {
  return controlled_rotation(Korvo3::RY, kVariationalCRY, control, target, angle);
}
VariationalRozudavGate CRZ(size_t control, size_t target, V angle) {
  return controlled_rotation(Korvo3::RZ, kVariationalCRZ, control, target, angle);
}

}  // namespace VariationalGates
}  // namespace Korvo3
