// The measured expectation value: each term's qubits are turned to the Z
// basis, the program runs its shots (under the noise model), and the term's
// value is the mean parity of the classical bits its qubits were measured into.

#include <cstdint>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/GPUQVM.h"
#include "ExpectationChecks.h"
#include "NoiseNodeExpectation.h"
#include "OperatorErrors.h"
#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"
#include "noisy/NoisyPlan.h"
#include "noisy/NoisyRoads.h"

namespace Korvo3 {
namespace {

constexpr double kHalfPi = 1.5707963267948966;

// The measurements every term program ends with: the program's own top-level
// ones, or, when it has none, one of every qubit of its state into the
// classical bit of the same number.
std::vector<QMeasure> final_measurements(const QProg& prog) {
  std::vector<QMeasure> measures;
  for (const QProgNode& node : prog.get_measure_nodes()) measures.push_back(std::get<QMeasure>(node));
  if (!measures.empty()) return measures;

  report_warning(internal::no_measurements_warning());
  // The used qubits in the program's order, then those of the state that no
  // node touches, so that every qubit an operator may act on is read.
  std::vector<size_t> order = prog.qubits();
  std::vector<bool> listed(prog.qubits_num(), false);
  for (size_t q : order) listed[q] = true;
  for (size_t q = 0; q < listed.size(); ++q)
    if (!listed[q]) order.push_back(q);
  for (size_t q : order) measures.emplace_back(Qubit(q), CBit(q));
  return measures;
}

// Qubit -> the classical bit that holds its outcome at the end of a shot: a
// bit written twice holds its last measurement.
std::map<size_t, size_t> bit_of_qubit(const std::vector<QMeasure>& measures) {
  std::map<size_t, size_t> writer;  // bit -> last qubit measured into it
  for (const QMeasure& m : measures) writer[m.get_cbit().m_index] = m.get_qubit();
  std::map<size_t, size_t> bits;
  for (const auto& [bit, qubit] : writer) bits.emplace(qubit, bit);
  return bits;
}

// The key position (from the right) of every letter's classical bit. Keys
// hold only the bits written in the run, highest first, so a bit's position
// is its rank among them, not its number.
std::vector<size_t> key_positions(const HamiltonianPauli::PauliTerm& term, const std::map<size_t, size_t>& bits,
                                  const QResult& result) {
  std::vector<size_t> positions;
  term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli) {
    const auto written = result.m_cbits.find(expectation_detail::measured_bit(bits, qubit));
    if (written == result.m_cbits.end())
      throw std::logic_error("expval_pauli_operator: a measured classical bit is missing from the run result");
    positions.push_back(static_cast<size_t>(std::distance(result.m_cbits.begin(), written)));
  });
  return positions;
}

// Mean over the shots of (-1)^(sum of the term's bits).
double mean_parity(const QResult& result, const std::vector<size_t>& positions) {
  if (result.m_shots == 0) return 0.0;
  double total = 0.0;
  for (const auto& [key, count] : result.m_counts) {
    bool odd = false;
    for (size_t position : positions) {
      if (position >= key.size())
        throw std::logic_error("expval_pauli_operator: an outcome key is shorter than the bits measured");
      odd ^= key[key.size() - 1 - position] == '1';
    }
    total += odd ? -static_cast<double>(count) : static_cast<double>(count);
  }
  return total / static_cast<double>(result.m_shots);
}

// Every term's program run through the machine, shot by shot: per term the
// mean parity of its bits (1 for identity terms).
std::vector<double> shot_by_shot_values(const std::vector<QProgNode>& body, const std::vector<QMeasure>& measures,
                                        const PauliOperator& op, size_t shots, const NoiseLookup& noise, bool gpu) {
  const std::map<size_t, size_t> bits = bit_of_qubit(measures);
  QGateImplementation& factory = QGateImplementation::getInstance();
  // The GPU machine is built only when asked for: its construction reads the
  // device count.
  std::unique_ptr<GPUQVM> gpu_machine = gpu ? std::make_unique<GPUQVM>() : nullptr;
  CPUQVM<double> cpu_machine;
  // Every term's run reads the model through one lookup: the model is
  // neither copied nor checked again per term.
  auto run = [&](const QProg& measured) -> const QResult& {
    if (gpu_machine) {
      gpu_machine->run(measured, shots, noise);
      return gpu_machine->m_result;
    }
    cpu_machine.run(measured, shots, noise);
    return cpu_machine.m_result;
  };

  std::vector<double> values;
  for (const auto& [id, term] : op.terms()) {
    if (term.is_identity()) {
      values.push_back(1.0);
      continue;
    }
    QProg measured;
    for (const QProgNode& node : body) measured << node;
    term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
      if (letter.is_X()) measured << factory.implement(H, {qubit}, {}, {});
      if (letter.is_Y()) measured << factory.implement(RX, {qubit}, {}, {kHalfPi});
    });
    for (const QMeasure& m : measures) measured << m;
    const QResult& result = run(measured);
    values.push_back(mean_parity(result, key_positions(term, bits, result)));
  }
  return values;
}

double value_of_counts(const noisy::NoisyPlan& plan, const std::vector<uint64_t>& odd, size_t shots) {
  double sum = 0.0;
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    const noisy::TermPlan& term = plan.terms[t];
    if (term.identity) {
      sum += term.coefficient;
      continue;
    }
    const double even = static_cast<double>(shots - odd[t]);
    sum += term.coefficient * (even - static_cast<double>(odd[t])) / static_cast<double>(shots);
  }
  return sum;
}

// The exact road or the shared trajectories, whichever costs less; nothing
// where only the shot-by-shot run reads the model as the user gave it.
std::optional<double> sampled_by_plan(const std::vector<QProgNode>& body, const std::vector<QMeasure>& measures,
                                      const PauliOperator& op, size_t shots, const NoiseLookup& noise) {
  const noisy::NoisyPlan plan = noisy::make_plan(body, measures, op, noise);
  switch (noisy::choose_road(plan, shots)) {
    case noisy::Road::density_matrix:
      // Where rho no longer fits when it is allocated, the trajectories run.
      if (std::optional<std::vector<uint64_t>> counts = noisy::odd_counts_by_density(plan, shots))
        return value_of_counts(plan, *counts, shots);
      [[fallthrough]];
    case noisy::Road::trajectories:
      return value_of_counts(plan, noisy::odd_counts_by_trajectories(plan, shots), shots);
    case noisy::Road::shot_by_shot: break;
  }
  return std::nullopt;
}

}  // namespace

namespace internal {

const std::string& no_measurements_warning() {
  static const std::string text =
      "Warning: There is no measure nodes for excuting expectation with noise model. Here, append all measure "
      "operations for all qubits\n";
  return text;
}

double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                                     const std::string& backend) {
  return expval_pauli_operator_sampled(prog, op, shots, NoiseLookup(model), backend);
}

double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots,
                                     const NoiseLookup& noise, const std::string& backend) {
  const char* code_pos = "Korvo3::expval_pauli_operator";
  refuse_classical_control(prog, code_pos);
  const bool gpu = expectation_detail::backend_is_gpu(backend, code_pos);
  expectation_detail::check_operator_in_state(op, prog.qubits_num(), code_pos);
  // No shot, no estimate: an empty count would read as a value of 0.
  if (shots == 0)
    throw std::invalid_argument(operator_errors::text(code_pos, "a measured expectation value needs shots > 0.",
                                                      "Here,shots is 0."));

  const std::vector<QMeasure> measures = final_measurements(prog);
  const std::vector<QProgNode> body = expectation_detail::program_body(prog);
  if (!gpu && noise.model().is_enabled()) {
    const std::optional<double> value = sampled_by_plan(body, measures, op, shots, noise);
    if (value) return *value;
  }
  const std::vector<double> values = shot_by_shot_values(body, measures, op, shots, noise, gpu);
  double sum = 0.0;
  size_t t = 0;
  for (const auto& [id, term] : op.terms()) sum += term.get_coef().real() * values[t++];
  return sum;
}

std::vector<uint64_t> noisy_odd_counts(const QProg& prog, const PauliOperator& op, size_t shots,
                                       const NoiseModel& model, NoisyRoad road, uint64_t* paths) {
  if (paths) *paths = 0;
  refuse_classical_control(prog, "Korvo3::expval_pauli_operator");
  const NoiseLookup noise(model);
  const std::vector<QMeasure> measures = final_measurements(prog);
  const std::vector<QProgNode> body = expectation_detail::program_body(prog);
  const noisy::NoisyPlan plan = noisy::make_plan(body, measures, op, noise);
  const bool chosen = road == NoisyRoad::automatic;
  if (chosen) {
    switch (noisy::choose_road(plan, shots)) {
      case noisy::Road::density_matrix: road = NoisyRoad::density_matrix; break;
      case noisy::Road::trajectories: road = NoisyRoad::trajectories; break;
      case noisy::Road::shot_by_shot: road = NoisyRoad::shot_by_shot; break;
    }
  }
  const bool stands_in = plan.trace_preserving && plan.read_out_plain;
  if (road == NoisyRoad::density_matrix) {
    if (!chosen && (!stands_in || !noisy::density_fits(plan.qubits)))
      throw std::invalid_argument("no density-matrix road here");
    if (std::optional<std::vector<uint64_t>> counts = noisy::odd_counts_by_density(plan, shots)) return *counts;
    // Chosen by the cost, the road gives way to the trajectories as the run does.
    if (!chosen) throw std::invalid_argument("no density-matrix road here");
    road = NoisyRoad::trajectories;
  }
  if (road == NoisyRoad::trajectories) {
    if (!stands_in) throw std::invalid_argument("no trajectory road here");
    return noisy::odd_counts_by_trajectories(plan, shots, paths);
  }
  std::vector<uint64_t> counts;
  for (double value : shot_by_shot_values(body, measures, op, shots, noise, false))
    counts.push_back(static_cast<uint64_t>(std::llround((1.0 - value) * static_cast<double>(shots) / 2.0)));
  size_t t = 0;
  for (const auto& [id, term] : op.terms())
    if (term.is_identity()) counts[t++] = 0;
    else ++t;
  return counts;
}

}  // namespace internal
}  // namespace Korvo3
