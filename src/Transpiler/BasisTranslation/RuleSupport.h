#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::rules {

inline constexpr double kPi = 3.141592653589793;

// What a rule reads of its gate, after the checks every rule shares.
struct RuleInput {
  size_t q = 0;  // first qubit (first control for a controlled kind)
  size_t a = 0;
  size_t b = 0;
  std::vector<double> p;
  GateType kind = GATE_UNDEFINED;
};

// Raises std::invalid_argument naming the rule when the gate's kind is not one
// of `kinds`, it has not exactly `qubit_count` qubits or fewer than
// `parameter_count` parameters.
RuleInput read_gate(const QGate& gate, const char* rule, std::initializer_list<GateType> kinds,
                    size_t qubit_count, size_t parameter_count);

inline QGate gate1(GateType kind, size_t qubit, std::vector<double> parameters = {}) {
  return QGate(kind, std::vector<size_t>{qubit}, std::move(parameters));
}
inline QGate gate2(GateType kind, size_t first, size_t second, std::vector<double> parameters = {}) {
  return QGate(kind, std::vector<size_t>{first, second}, std::move(parameters));
}

}  // namespace Korvo3::rules
