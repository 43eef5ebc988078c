#include "NoiseNodeExpectation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <variant>

#include "Core/Cancellation.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/internal/KarusChecks.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Utils/internal/MeasuredVector.h"
#include "OperatorErrors.h"
#include "Operators/PauliEvolution.h"
#include "noisy/NoisyPlan.h"
#include "noisy/NoisyRoads.h"

namespace Korvo3::expectation_detail {
namespace {

using cd = std::complex<double>;

// sum K^dagger K within this (relative to its scale) of c I counts as c I.
constexpr double kScalingTolerance = 1e-9;

// Whether sum K^dagger K is a multiple of the identity: then every run keeps
// the same share of its weight, and normalising rho once at the end is
// normalising every run.
bool scales_trace_evenly(const Karus& karus) {
  const size_t d = size_t{1} << karus.m_qubits.size();
  // As large as one operator: asked like the operators it is made from.
  std::vector<cd> sum = measured_vector<cd>(d * d, [&] {
    return "an exact expectation value: the check of a noise node on " + std::to_string(karus.m_qubits.size()) +
           " qubits";
  });
  for (const std::vector<cd>& k : karus.m_karus_matrices)
    for (size_t r = 0; r < d; ++r)
      for (size_t c = 0; c < d; ++c)
        for (size_t i = 0; i < d; ++i) sum[r * d + c] += std::conj(k[i * d + r]) * k[i * d + c];
  const double scale = sum[0].real();
  const double tolerance = kScalingTolerance * std::max(1.0, std::abs(scale));
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c)
      if (!(std::abs(sum[r * d + c] - (r == c ? cd(scale) : cd(0.0))) <= tolerance)) return false;
  return true;
}

std::string qubit_list(const std::vector<size_t>& qubits) {
  std::string out = "[";
  for (size_t i = 0; i < qubits.size(); ++i) out += (i ? ", " : "") + std::to_string(qubits[i]);
  return out + "]";
}

// A gate that is not unitary changes the trace as unevenly as such a node.
void refuse_uneven_gate(const QGate& gate, size_t position, const char* code_pos) {
  throw std::invalid_argument(operator_errors::text(
      code_pos,
      "an exact expectation value takes a gate that is not unitary (a projector, an oracle whose matrix is not) "
      "only before the first noise node of two or more operators; sample it under a noise model instead.",
      "Here,gate " + std::to_string(position) + " (" + gate.name() + " on qubits " + qubit_list(gate.qubits()) +
          ") follows one."));
}

void check_runs_stay_linear(const std::vector<QProgNode>& body, const char* code_pos) {
  size_t position = 0;
  size_t gates = 0;
  bool drawn = false;
  for (const QProgNode& node : body) {
    if (const QGate* gate = std::get_if<QGate>(&node)) {
      ++gates;
      if (drawn && internal::is_non_unitary_gate(*gate)) refuse_uneven_gate(*gate, gates, code_pos);
      continue;
    }
    const Karus* karus = std::get_if<Karus>(&node);
    if (!karus) continue;
    internal::check_noise_node(*karus);
    ++position;
    if (drawn && !scales_trace_evenly(*karus))
      throw std::invalid_argument(operator_errors::text(
          code_pos,
          "an exact expectation value takes a noise node whose operators change the trace unevenly (sum "
          "K^dagger K not a multiple of the identity) only before the first noise node of two or more "
          "operators; sample it under a noise model instead.",
          "Here,noise node " + std::to_string(position) + " (on qubits " + qubit_list(karus->m_qubits) +
              ") follows one."));
    if (karus->m_karus_matrices.size() > 1) drawn = true;
  }
}

void refuse_size(size_t qubits, const char* code_pos) {
  throw std::invalid_argument(operator_errors::text(
      code_pos,
      "the exact expectation value of a program whose noise nodes draw needs its density matrix (16 4^n "
      "bytes) in memory.",
      "Here,the program has " + std::to_string(qubits) + " qubits, more than the memory left holds."));
}

}  // namespace

std::vector<QProgNode> program_body(const QProg& prog) {
  std::vector<QProgNode> body;
  for (QProgNode& node : prog.operations()) {
    if (std::holds_alternative<QGate>(node) || std::holds_alternative<Karus>(node)) body.push_back(std::move(node));
    // operations() keeps only dynamic programs whole: nothing runs them.
    if (const QProg* dynamic = std::get_if<QProg>(&node))
      internal::refuse_classical_control(*dynamic, "Korvo3::expval_pauli_operator");
  }
  return body;
}

bool has_noise_node(const QProg& prog) {
  // Nested programs wait on a list rather than on the stack: nesting may be
  // deep. The list is empty, and allocates nothing, for a program without.
  std::vector<const QProg*> open;
  for (const QProg* next = &prog;;) {
    for (const QProgNode& node : next->m_nodes) {
      if (std::holds_alternative<Karus>(node)) return true;
      if (const QProg* nested = std::get_if<QProg>(&node)) open.push_back(nested);
    }
    if (open.empty()) return false;
    next = open.back();
    open.pop_back();
  }
}

bool has_drawing_node(const std::vector<QProgNode>& body) {
  return std::any_of(body.begin(), body.end(), [](const QProgNode& node) {
    const Karus* karus = std::get_if<Karus>(&node);
    return karus && karus->m_karus_matrices.size() > 1;
  });
}

double expectation_through_density(const std::vector<QProgNode>& body, size_t qubits, const PauliOperator& op,
                                   const char* code_pos) {
  check_runs_stay_linear(body, code_pos);
  const NoiseModel no_errors;
  const NoiseLookup lookup(no_errors);
  noisy::NoisyPlan plan = noisy::make_plan(body, {}, PauliOperator(), lookup);
  plan.qubits = std::max(plan.qubits, qubits);
  const size_t n = plan.qubits;
  const bool wide = std::any_of(plan.circuit.sites.begin(), plan.circuit.sites.end(), [](const noisy::ErrorSite& s) {
    return s.qubits.size() > noisy::kSuperoperatorQubits;
  });
  // A wide node acts on two copies of rho besides: four times rho's room.
  if (!noisy::density_fits(wide ? n + 1 : n)) refuse_size(n, code_pos);
  std::optional<QStateCPU<double>> rho = noisy::final_density(plan);
  if (!rho) refuse_size(n, code_pos);
  const std::vector<cd>& entries = rho->current_state();
  const uint64_t side = uint64_t{1} << n;

  double trace = 0.0;
  for (uint64_t x = 0; x < side; ++x) trace += entries[(x << n) + x].real();
  if (!(trace > 0.0)) throw std::runtime_error("cannot take an expectation value on a state of zero norm");

  // Tr(rho P) = sum_y phase (-1)^popcount(y & z_mask) rho(y ^ x_mask, y),
  // P acting as (P psi)[y] = phase (-1)^popcount(y & z_mask) psi[y ^ x_mask].
  double value = 0.0;
  for (const auto& [id, term] : op.terms()) {
    cancellation::checkpoint();
    const double weight = term.get_coef().real();
    if (term.is_identity()) {
      value += weight;
      continue;
    }
    const PauliMasks masks = pauli_masks_and_phase(term);
    cd phase = 1.0;
    add_y_phase(masks.y_count, phase);
    cd sum = 0.0;
    for (uint64_t y = 0; y < side; ++y) {
      const double sign = (std::popcount(y & masks.z_mask) & 1) ? -1.0 : 1.0;
      sum += sign * entries[((y ^ masks.x_mask) << n) + y];
    }
    value += weight * (phase * sum).real() / trace;
  }
  return value;
}

}  // namespace Korvo3::expectation_detail
