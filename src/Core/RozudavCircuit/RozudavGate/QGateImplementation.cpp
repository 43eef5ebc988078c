/*
 * Builds gates from a kind or from a name, and oracle gates from a matrix. A named gate goes from
 * create_gate, which checks the input against a recipe, to that recipe's builder and on through
 * QGateImplementation::implement to the QGate constructor. The builders index their lists without
 * checking, so they rely on create_gate having compared the counts first. Oracles bypass the
 * recipes and check their matrix in their own constructor.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3 {

// A function-local static is built on first use, and the language guarantees that this happens
// once even when several threads arrive together.
QGateImplementation& QGateImplementation::getInstance() {
  static QGateImplementation instance;
  return instance;
}

QGate QGateImplementation::implement(const GateType& type, std::vector<size_t> targets,
                                     std::vector<size_t> controls, const std::vector<double>& parameters) {
  // Callers see one exception type whatever went wrong, with the reason logged.
  try {
    // The QGate constructor checks the targets and controls separately but does not compare them
    // with each other, so an overlap has to be caught here.
    for (size_t target : targets)
      for (size_t control : controls)
        if (target == control)
          throw std::runtime_error("You have set same control and target qubit " + std::to_string(target));
    return QGate(type, std::move(targets), std::move(controls), parameters);
  } catch (const std::exception& e) {
    KORVO_THROW(e.what());
  }
}

namespace {

using Qubits = std::vector<size_t>;
using Params = std::vector<double>;

// Both counts are minimums. create_gate accepts longer lists, and the builders read only the
// leading entries, so surplus qubits and parameters are dropped.
struct GateRecipe {
  size_t qubits_needed;
  size_t params_needed;
  std::function<QGate(const Qubits&, const Params&)> build;
};

QGate make(GateType type, Qubits targets, Qubits controls, Params parameters) {
  return QGateImplementation::getInstance().implement(type, std::move(targets), std::move(controls), parameters);
}

GateRecipe single(GateType type, size_t params_needed) {
  return {1, params_needed, [type, params_needed](const Qubits& q, const Params& p) {
            // Only the first params_needed values are passed on: U2 given three parameters keeps
            // two.
            return make(type, {q[0]}, {}, Params(p.begin(), p.begin() + params_needed));
          }};
}

// Both qubits are stored as targets in the given order and the control list stays empty, even for
// CNOT, CZ and CU.
GateRecipe pair(GateType type, size_t params_needed) {
  return {2, params_needed, [type, params_needed](const Qubits& q, const Params& p) {
            return make(type, {q[0], q[1]}, {}, Params(p.begin(), p.begin() + params_needed));
          }};
}

GateRecipe controlled_rotation(GateType type) {
  // Here the first qubit becomes a real control, unlike in pair: CRX on {0, 1} is an RX with
  // target 1 and control 0. Naming one qubit twice is refused by add_control.
  return {2, 1, [type](const Qubits& q, const Params& p) { return make(type, {q[1]}, {}, {p[0]}).add_control(q[0]); }};
}

// An IDLE duration is a whole number of time steps; a negative or non-finite
// one has no meaning and cannot be converted.
double idle_duration(double value) {
  // The negated comparison also catches NaN, which fails every ordering test. The upper bound is
  // 2^64, the first value that no longer fits the uint64_t cast below.
  if (!(value >= 0.0) || value >= 18446744073709551616.0)
    throw std::invalid_argument(fmt::format("create_gate: IDLE duration {} is not a non-negative number", value));
  // The cast drops the fraction, so 5.7 becomes 5.
  return static_cast<double>(static_cast<uint64_t>(value));
}

// Never destroyed: a thread of the program may still make gates while the
// process exits.
const std::unordered_map<std::string, GateRecipe>& gate_recipes() {
  // Keys are matched exactly, case included. TOFFOLI is built as an X on the third qubit
  // controlled by the first two, not as the TOFFOLI kind, which takes three targets.
  static const auto* const recipes = new std::unordered_map<std::string, GateRecipe>{
      {"ECHO", single(ECHO, 0)},
      {"IDLE", {1, 1, [](const Qubits& q, const Params& p) { return make(IDLE, {q[0]}, {}, {idle_duration(p[0])}); }}},
      {"H", single(H, 0)},
      {"T", single(T, 0)},
      {"S", single(S, 0)},
      {"X", single(X, 0)},
      {"Y", single(Y, 0)},
      {"Z", single(Z, 0)},
      {"I", single(I, 0)},
      {"X1", single(X1, 0)},
      {"Y1", single(Y1, 0)},
      {"Z1", single(Z1, 0)},
      {"P", single(P, 1)},
      {"RX", single(RX, 1)},
      {"RY", single(RY, 1)},
      {"RZ", single(RZ, 1)},
      {"CRX", controlled_rotation(RX)},
      {"CRY", controlled_rotation(RY)},
      {"CRZ", controlled_rotation(RZ)},
      {"U1", single(U1, 1)},
      {"U2", single(U2, 2)},
      {"RPHI", single(RPHI, 2)},
      {"U3", single(U3, 3)},
      {"U4", single(U4, 4)},
      {"CZ", pair(CZ, 0)},
      {"CNOT", pair(CNOT, 0)},
      {"SWAP", pair(SWAP, 0)},
      {"ISWAP", pair(ISWAP, 0)},
      {"SQISWAP", pair(SQISWAP, 0)},
      {"CP", pair(CP, 1)},
      {"CU", pair(CU, 4)},
      {"RXX", pair(RXX, 1)},
      {"RYY", pair(RYY, 1)},
      {"RZZ", pair(RZZ, 1)},
      {"RZX", pair(RZX, 1)},
      {"TOFFOLI", {3, 0, [](const Qubits& q, const Params&) { return make(X, {q[2]}, {q[0], q[1]}, {}); }}},
  };
  return *recipes;
}

}  // namespace

QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> parameters) {
  const auto& recipes = gate_recipes();
  auto found = recipes.find(name);
  if (found == recipes.end()) KORVO_THROW("create_gate: unknown gate name " + name);
  const GateRecipe& recipe = found->second;
  for (double value : parameters)
    if (!std::isfinite(value))
      throw std::invalid_argument(fmt::format("create_gate: gate {} given the parameter {}, not a finite number", name, value));
  for (size_t q : qubits)
    if (q >= kRegisterLimit) throw_register_index(q, "qubit", "create_gate: gate " + name);
  // This and the next check must come before build, which would otherwise read past the end of a
  // short list.
  if (qubits.size() < recipe.qubits_needed)
    throw std::invalid_argument(fmt::format("create_gate: gate {} needs {} qubit(s), got {}", name,
                                            recipe.qubits_needed, qubits.size()));
  if (parameters.size() < recipe.params_needed)
    throw std::invalid_argument(fmt::format("create_gate: gate {} needs {} parameter(s), got {}", name,
                                            recipe.params_needed, parameters.size()));
  return recipe.build(qubits, parameters);
}

QGate::QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits) {
  m_operation_type = 0;
  m_gate_type = ORACLE;
  m_target_qubits = std::vector<uint64_t>(qubits.begin(), qubits.end());
  m_name = gate_type_name(ORACLE);
  // Sides must be exactly 2^n: any other size would later be read past its end.
  const size_t n = qubits.size();
  // The limit on n is tested first because it keeps the shift within a signed 64-bit index. Two
  // qubits need a 4 x 4 matrix, and an empty list needs 1 x 1.
  const bool sized = n < 63 && matrix.rows() == (Eigen::Index(1) << n) && matrix.cols() == matrix.rows();
  if (!sized) KORVO_THROW("Oracle gate arg error.");
  for (size_t q : qubits)
    if (q >= kRegisterLimit) throw_register_index(q, "qubit", "QOracle");
  if (!matrix.allFinite()) throw std::invalid_argument("QOracle: the matrix holds a number that is not finite");
  // The description is passed as a lambda, so its text is put together only if the callee asks for
  // it.
  m_matrix = measured_copy(matrix, [&] { return "QOracle: the matrix of a gate on " + std::to_string(n) + " qubits"; });
}

QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix) { return QGate(matrix, qubits); }

Eigen::MatrixXcd OracleMatrixCopies::copy(const Eigen::MatrixXcd& matrix) {
  return measured_copy(matrix, [&] {
    return fmt::format("QGate: a copy of an oracle's {} x {} matrix", matrix.rows(), matrix.cols());
  });
}

}  // namespace Korvo3
