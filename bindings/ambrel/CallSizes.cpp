// How large a call of module ambrel is, for the small-call limits.

#include <algorithm>
#include <cmath>
#include <vector>

#include "Operators/PauliOperator.h"
#include "Variational/VariationalRozudavCircuit.h"
#include "ambrel/AmbrelBindings.h"
#include "common/CircuitSize.h"

namespace ambrel_bindings {

using namespace Korvo3;
namespace limits = korvo_python::small_calls;

namespace {

// Qubits from which no call is small, whatever else: 2^20 amplitudes take
// milliseconds to touch once.
constexpr size_t kLargeQubits = 20;

double amplitudes_for(size_t largest_qubit) { return std::ldexp(1.0, int(largest_qubit + 1)); }

}  // namespace

bool small_expectation(std::span<const QCircuit> circuits, const PauliOperator& op) {
  const double terms = double(op.terms().size());
  double size = 0;
  for (const QCircuit& circuit : circuits) {
    // Every circuit runs on two amplitudes at least: count its gates only
    // as far as the limit needs.
    const double gates = double(korvo_python::gates_up_to(circuit, size_t(limits::kExpectation / 2) + 1));
    if (2 * (gates + terms) >= limits::kExpectation) return false;
    size_t largest = op.max_qbit_idx();
    for (const size_t q : circuit.qubits()) largest = std::max(largest, q);
    if (largest >= kLargeQubits) return false;
    size += amplitudes_for(largest) * (gates + terms);
    if (size >= limits::kExpectation) return false;
  }
  return true;
}

bool small_gradient(const VariationalRozudavCircuit& circuit, size_t groups, const PauliOperator& op) {
  if (circuit.circuit_template() == nullptr) return false;
  const auto& gates = circuit.circuit_template()->vqgates();
  const double terms = double(op.terms().size());
  if (2 * double(groups) * (double(gates.size()) + terms) >= limits::kGradient) return false;
  size_t largest = op.max_qbit_idx();
  for (const auto& gate : gates)
    for (const size_t q : gate.qubits()) largest = std::max(largest, q);
  if (largest >= kLargeQubits) return false;
  return double(groups) * amplitudes_for(largest) * (double(gates.size()) + terms) < limits::kGradient;
}

bool small_circuit_call(const VariationalRozudavCircuit& circuit, size_t groups) {
  if (circuit.circuit_template() == nullptr) return false;
  return double(groups) * double(circuit.circuit_template()->size()) < limits::kCircuitCall;
}

}  // namespace ambrel_bindings
