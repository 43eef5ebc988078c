#include "Variational/ReverseEstimatorGradient.h"

#include <fmt/format.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <optional>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Operators/PauliEvolution.h"
#include "Variational/DerivativeCircuits.h"
#include "Variational/internal/AdjointGradientRoads.h"

namespace Korvo3 {
namespace {

using Amplitudes = std::vector<std::complex<double>>;

namespace road_sizes {
// Below this many amplitudes a step's few gate passes and its inner product
// are too short to pay for any parallel region: serial.
constexpr uint64_t kSideBySideFrom = uint64_t{1} << 15;
// From here on each gate and inner product on the whole team beats the two
// states walked side by side (measured, bench/thread_load_bench.cpp).
constexpr uint64_t kWholeTeamFrom = uint64_t{1} << 16;
}  // namespace road_sizes

std::atomic<adjoint_gradient::Road> g_forced_road{adjoint_gradient::Road::by_size};

adjoint_gradient::Road road_for(uint64_t amplitudes) {
  using adjoint_gradient::Road;
  const Road forced = g_forced_road.load(std::memory_order_relaxed);
  if (forced != Road::by_size) return forced;
  if (amplitudes < road_sizes::kSideBySideFrom) return Road::serial;
  if (amplitudes < road_sizes::kWholeTeamFrom) return omp_get_max_threads() >= 2 ? Road::side_by_side : Road::serial;
  return Road::whole_team;
}

// sum over y in [first, last) of (-1)^popcount(y & z_mask) conj(bra[y]) ket[y ^ x_mask],
// in real arithmetic (a complex product would go through the library's
// inf/nan-checking multiply). Cloned for processors with a popcount
// instruction, chosen at load time; the portable clone counts in software.
__attribute__((target_clones("popcnt", "default"))) std::complex<double> signed_overlap(
    const std::complex<double>* bra, const std::complex<double>* ket, uint64_t first, uint64_t last, uint64_t x_mask,
    uint64_t z_mask) {
  // Four independent partial sums, so that the additions do not wait on
  // each other; they are combined in a fixed order.
  constexpr double kSigns[2] = {1.0, -1.0};
  double re[4] = {}, im[4] = {};
  uint64_t y = first;
  const auto add = [&](int lane, uint64_t index) {
    const double sign = kSigns[__builtin_popcountll(index & z_mask) & 1];
    const std::complex<double> u = bra[index], v = ket[index ^ x_mask];
    re[lane] += sign * (u.real() * v.real() + u.imag() * v.imag());
    im[lane] += sign * (u.real() * v.imag() - u.imag() * v.real());
  };
  for (; y + 4 <= last; y += 4)
    for (int lane = 0; lane < 4; ++lane) add(lane, y + uint64_t(lane));
  for (; y < last; ++y) add(0, y);
  return {(re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3])};
}

// 2 Re sum_j w_j <bra| Z_Sj P_t |ket> over the derivative terms of one gate,
// each term summed over fixed chunks in chunk order whatever the team.
double derivative_value(const Amplitudes& bra, const Amplitudes& ket, const GateDerivative& derivative) {
  const uint64_t bit = uint64_t{1} << derivative.target;
  uint64_t x_mask = 0, base_z_mask = 0;
  std::complex<double> phase = 1.0;
  if (derivative.letter != 'Z') x_mask = bit;
  if (derivative.letter != 'X') base_z_mask = bit;
  if (derivative.letter == 'Y') phase = {0.0, -1.0};  // (Y psi)[y] = -i (-1)^{y_t} psi[y ^ bit]
  const std::complex<double>* b = bra.data();
  const std::complex<double>* k = ket.data();
  const uint64_t length = bra.size();
  double value = 0.0;
  for (const DerivativePauliTerm& term : derivative.terms) {
    if (std::abs(term.weight.real()) < 1e-10 && std::abs(term.weight.imag()) < 1e-10) continue;
    uint64_t z_mask = base_z_mask;
    for (size_t q : term.z_qubits) z_mask ^= uint64_t{1} << q;
    const std::complex<double> overlap =
        phase * parallel::reduce<std::complex<double>>(
                    length, parallel::team(parallel::Work::reduction, length),
                    [=](uint64_t first, uint64_t last) { return signed_overlap(b, k, first, last, x_mask, z_mask); });
    value += (term.weight * overlap).real();
  }
  return 2.0 * value;
}

double real_overlap(const Amplitudes& a, const Amplitudes& b) {
  const std::complex<double>* pa = a.data();
  const std::complex<double>* pb = b.data();
  return parallel::reduce<double>(a.size(), parallel::team(parallel::Work::reduction, a.size()), [=](uint64_t first, uint64_t last) {
    double acc = 0.0;
    for (uint64_t i = first; i < last; ++i) acc += pa[i].real() * pb[i].real() + pa[i].imag() * pb[i].imag();
    return acc;
  });
}

// The Hermitian part of op (real coefficients). The expectation reported is
// Re <psi|op|psi> = <psi|A|psi>, whose derivative is 2 Re <A psi|d psi>;
// with op itself the imaginary coefficients would add 2 Im <B psi|d psi>.
PauliOperator hermitian_part(const PauliOperator& op) {
  PauliOperator result;
  for (const auto& [id, term] : op.terms()) {
    if (term.get_coef().real() == 0.0) continue;
    PauliOperator::PauliTerm real_term = term;
    real_term.set_coef(term.get_coef().real());
    result.push_back(real_term);
  }
  return result;
}

// Appends the adjoint of gates [first, last) of a run; returns their number.
size_t append_inverse(QCircuit& circuit, std::vector<VariationalRozudavGate>& gates, size_t first, size_t last) {
  for (size_t g = last; g > first; --g) {
    QGate gate = gates[g - 1].to_qgate();
    circuit << gate.dagger_in_place();
  }
  return last - first;
}

// Runs the same gates on the forward and the adjoint states. Side by side,
// each state is walked by one thread: one parallel region for the whole step
// instead of one per gate and state. The arithmetic on each state is the
// same on every road.
void evolve_both(CPUQVM<double>& forward, CPUQVM<double>& backward, const QCircuit& circuit,
                 adjoint_gradient::Road road) {
  if (road != adjoint_gradient::Road::side_by_side) {
    forward.evolve(circuit);
    backward.evolve(circuit);
    return;
  }
  parallel::for_range(2, std::min(2, omp_get_max_threads()), [&](uint64_t first, uint64_t last, int) {
    for (uint64_t which = first; which < last; ++which) (which == 0 ? forward : backward).evolve(circuit);
  });
}

// A finite angle may still have a derivative past the largest number (the
// angle x * 1.7e308): its gradient is refused, naming the gate, rather than
// returned as an infinity or a NaN.
void refuse_non_finite_gradient(ParamExpression& expression, const VariationalRozudavGate& gate) {
  for (const std::shared_ptr<VQCParamSystem::Variable>& variable : expression.variables()) {
    const double gradient = variable->get_gradient();
    if (!std::isfinite(gradient))
      throw std::invalid_argument(fmt::format("Ambrel gradient: gate {} brings the gradient of {} to {}, not a finite number",
                                              gate.name_and_qubits(), variable->get_name(), gradient));
  }
}

}  // namespace

namespace adjoint_gradient {
uint64_t side_by_side_from() { return road_sizes::kSideBySideFrom; }
uint64_t whole_team_from() { return road_sizes::kWholeTeamFrom; }
void force_road(Road road) { g_forced_road.store(road, std::memory_order_relaxed); }
}  // namespace adjoint_gradient

ReverseEstimatorGradient::ReverseEstimatorGradient(std::shared_ptr<AmbrelTemplate> circuit,
                                                   std::shared_ptr<Parameter> parameter)
    : m_template(std::move(circuit)), m_parameter(std::move(parameter)) {}

// Each run starts a template of its own: a template keeps its variable set
// through reset(), so one reused template would hand run k the variables of
// all k runs before it, G^2/2 entries in all. The runs are built aside and
// taken at the end, so a failure (out of memory) keeps the runs there were.
void ReverseEstimatorGradient::split() {
  std::vector<Unitary> runs;
  AmbrelTemplate accumulating;
  for (const VariationalRozudavGate& gate : m_template->vqgates()) {
    accumulating.append(gate);
    if (!gate.has_mutable_param()) continue;
    runs.push_back(Unitary{differentiated_angle(gate), std::move(accumulating)});
    accumulating = AmbrelTemplate();
  }
  // The fixed gates after the last parameterised one, appended one by one:
  // appending the template whole would copy the last run first.
  if (!runs.empty())
    for (VariationalRozudavGate& gate : accumulating.vqgates()) runs.back().run_template.append(std::move(gate));
  m_runs = std::move(runs);
}

void ReverseEstimatorGradient::evolve_by_operator(const PauliOperator& op, const Amplitudes& state, Amplitudes& out) {
  evolve_state_by_pauli_operator(state, op, out);
}

void ReverseEstimatorGradient::run_unique(const PauliOperator& op, bool need_expectation) {
  CPUQVM<double> forward, backward;
  {
    // Dropped once run: the walk needs the gates one run at a time.
    QCircuit whole;
    m_template->to_qcircuit_by_reset(whole, false);
    forward.run(QProg(whole), 1, NoiseModel());
  }
  Amplitudes& psi = forward.current_state();

  Amplitudes lambda;
  evolve_by_operator(hermitian_part(op), psi, lambda);
  if (need_expectation) m_parameter->collect_expectation_val(real_overlap(lambda, psi));
  backward.init_state(lambda);
  lambda.clear();
  lambda.shrink_to_fit();

  // Walking back, the forward vector is the state after run k and the
  // backward vector the adjoint state there. The derivative of the run's gate
  // G is sum_j w_j Z_Sj P_t G (gate_derivative), so the run's value is
  // 2 Re sum_j w_j <lambda'|Z_Sj P_t|psi'> with both vectors taken right after
  // G: the gates after G, and the gates up to the previous run's G, are undone
  // first, in one step. This is the sum of the run's derivative terms without
  // copying a state or re-simulating a term circuit.
  const adjoint_gradient::Road road = road_for(psi.size());
  QCircuit undo;
  size_t undo_gates = 0;
  for (size_t k = m_runs.size(); k-- > 0;) {
    cancellation::checkpoint();
    Unitary& run = m_runs.at(k);
    std::vector<VariationalRozudavGate>& gates = run.run_template.vqgates();
    size_t gate_position = 0;
    while (!gates[gate_position].has_mutable_param()) ++gate_position;
    const GateDerivative derivative = gate_derivative(gates[gate_position]);

    undo_gates += append_inverse(undo, gates, gate_position + 1, gates.size());
    std::optional<parallel::TeamCap> cap;
    if (road == adjoint_gradient::Road::serial) cap.emplace(1);
    if (road == adjoint_gradient::Road::side_by_side) cap.emplace(2);
    if (undo_gates > 0) evolve_both(forward, backward, undo, road);
    run.param_expression.calculate_gradient_val(
        derivative_value(backward.current_state(), forward.current_state(), derivative));
    refuse_non_finite_gradient(run.param_expression, gates[gate_position]);
    undo = QCircuit();
    undo_gates = append_inverse(undo, gates, 0, gate_position + 1);
  }
}

void EstimatorGradientResult::show_data(std::string mode) const {
  std::cout << "Showing gradients in EstimatorGradientResult\n";
  std::cout << "m_gradients.size():" << m_gradients.size() << "\n";
  std::cout << "[\n";
  for (const auto& list : m_gradients) {
    std::cout << "[";
    for (const std::complex<double>& value : list) {
      if (mode == "REAL")
        std::cout << value.real();
      else if (mode == "IMAG")
        std::cout << value.imag();
      else
        std::cout << value;
      std::cout << ",";
    }
    std::cout << "]\n";
  }
  std::cout << "]\n";
}

namespace {
template <class Part>
std::vector<std::vector<double>> parts_of(const std::vector<std::vector<std::complex<double>>>& lists, Part part) {
  std::vector<std::vector<double>> result;
  for (const auto& list : lists) {
    std::vector<double>& values = result.emplace_back();
    for (const std::complex<double>& value : list) values.push_back(part(value));
  }
  return result;
}
}  // namespace

std::vector<std::vector<double>> EstimatorGradientResult::real_gradients() const {
  return parts_of(m_gradients, [](std::complex<double> v) { return v.real(); });
}

std::vector<std::vector<double>> EstimatorGradientResult::imag_gradients() const {
  return parts_of(m_gradients, [](std::complex<double> v) { return v.imag(); });
}

}  // namespace Korvo3
