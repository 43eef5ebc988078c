/*
 * Writes derivatives of rotation gates as weighted sums of ordinary circuits. gate_derivative
 * works out the weights and the Pauli operators, gradient_lookup turns each of its terms into a
 * small template, and derive_circuit puts those in place of every parameterised gate at once,
 * keeping the runs of other gates between them. Results are added to the end of the caller's list.
 */
#include "Variational/DerivativeCircuits.h"

#include <stdexcept>
#include <variant>

namespace Korvo3 {
namespace {

// Also serves as the check that a gate is differentiable here: any code outside the three axes
// throws.
char rotation_letter(GateType code) {
  switch (static_cast<int>(code)) {
    case RX: case 46: return 'X';
    case RY: case 47: return 'Y';
    case RZ: case 48: return 'Z';
    default: throw std::runtime_error("Cannot implement gradient for GateType:" + gate_type_name(code));
  }
}

GateType letter_gate(char letter) { return letter == 'X' ? X : letter == 'Y' ? Y : Z; }

VariationalRozudavGate rotation_gate(char letter, size_t target, const ParamExpression& angle) {
  if (letter == 'X') return VariationalGates::RX(target, angle);
  if (letter == 'Y') return VariationalGates::RY(target, angle);
  return VariationalGates::RZ(target, angle);
}

QGate pauli_gate(char letter, size_t qubit) {
  return QGateImplementation::getInstance().implement(letter_gate(letter), {qubit}, {}, {});
}

// Derives from std::bad_variant_access, so a handler for that type catches it too, with a fixed
// text.
struct FirstAngleIsANumber : std::bad_variant_access {
  const char* what() const noexcept override { return "Unexpected index"; }
};

}  // namespace

ParamExpression differentiated_angle(const VariationalRozudavGate& gate) {
  // Called for its exception alone, so an unsupported gate is reported before its angles are
  // looked at.
  rotation_letter(gate.gate_type());
  std::vector<ParamVariant> params;
  gate.get_params(params);
  if (params.empty() || params.front().index() != 1) throw FirstAngleIsANumber();
  return std::get<1>(params.front());
}

GateDerivative gate_derivative(const VariationalRozudavGate& gate) {
  GateDerivative derivative;
  derivative.letter = rotation_letter(gate.gate_type());
  const QGate& fixed = gate.fixed_gate();
  derivative.target = fixed.target_qubits().at(0);
  // d/de exp(-i e P/2) = -(i/2) P exp(-i e P/2); a daggered gate turns e into -e.
  const std::complex<double> base(0.0, fixed.is_dagger() ? 0.5 : -0.5);
  const std::vector<size_t> controls = fixed.control_qubits();
  // |1..1><1..1| on the controls = prod_c (I - Z_c)/2 = sum over subsets S of (-1)^|S| Z_S / 2^|C|.
  const double scale = 1.0 / static_cast<double>(uint64_t{1} << controls.size());
  for (uint64_t subset = 0; subset < (uint64_t{1} << controls.size()); ++subset) {
    DerivativePauliTerm term{base * scale, {}};
    for (size_t c = 0; c < controls.size(); ++c) {
      // Bit c of the subset says whether control c carries a Z, and each Z flips the sign. With
      // one control and no dagger, the terms are -0.25i without Z and +0.25i with it.
      if (!((subset >> c) & 1u)) continue;
      term.z_qubits.push_back(controls[c]);
      term.weight = -term.weight;
    }
    derivative.terms.push_back(term);
  }
  return derivative;
}

void gradient_lookup(VariationalRozudavGate& gate, DerivativeTerms& out) {
  if (!gate.has_mutable_param()) return;
  const GateDerivative derivative = gate_derivative(gate);
  const ParamExpression angle = differentiated_angle(gate);
  // Rebuilt without controls, because the Z terms already stand for them. The dagger is not part
  // of the angle and is applied separately.
  VariationalRozudavGate rotation = rotation_gate(derivative.letter, derivative.target, angle);
  if (gate.fixed_gate().is_dagger()) rotation.dagger_in_place();
  DerivativeTerms terms;
  for (const DerivativePauliTerm& pauli : derivative.terms) {
    AmbrelTemplate term;
    for (size_t qubit : pauli.z_qubits) term.append(pauli_gate('Z', qubit));
    term.append(rotation);
    // This Pauli has the rotation's own axis, so the two commute and their order does not affect
    // the result.
    term.append(pauli_gate(derivative.letter, derivative.target));
    terms.emplace_back(pauli.weight, std::move(term));
  }
  out.insert(out.end(), terms.begin(), terms.end());
}

void derive_circuit(AmbrelTemplate& circuit, DerivativeTerms& out) {
  if (!circuit.has_mutable_param()) return;
  std::vector<DerivativeTerms> factors;
  AmbrelTemplate pending;
  // Closes the current run of unparameterised gates as a factor with the single weight 1, so it
  // changes no product. It runs before each parameterised gate and once at the end, which keeps
  // the factors in circuit order.
  const auto flush_pending = [&] {
    if (pending.size() == 0) return;
    factors.push_back({DerivativeTerm({1.0, 0.0}, pending)});
    pending.reset();
  };
  for (VariationalRozudavGate& gate : circuit.vqgates()) {
    if (!gate.has_mutable_param()) {
      pending.append(gate);
      continue;
    }
    flush_pending();
    DerivativeTerms terms;
    gradient_lookup(gate, terms);
    factors.push_back(std::move(terms));
  }
  flush_pending();
  if (factors.empty() || factors.front().empty()) return;
  std::vector<DerivativeTerms> combinations;
  DerivativeTerms prefix;
  itertools_product_(factors, 0, combinations, prefix);
  DerivativeTerms result;
  for (const DerivativeTerms& combination : combinations) {
    // Every combination starts a template of its own.
    DerivativeTerm term({1.0, 0.0}, AmbrelTemplate());
    // Weights multiply and circuits are joined in factor order: weights 0.25i and -0.25i give
    // 0.0625.
    for (const DerivativeTerm& factor : combination) {
      term.first *= factor.first;
      term.second.append(factor.second);
    }
    result.push_back(std::move(term));
  }
  out.insert(out.end(), result.begin(), result.end());
}

}  // namespace Korvo3
