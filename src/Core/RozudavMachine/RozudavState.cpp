#include "Core/RozudavMachine/RozudavState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/Noise/Karus.h"
#include "Core/Noise/internal/KarusChecks.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/GPUSimulator/QStateGPU.h"
#include "Core/Threads/internal/PerThread.h"

namespace Korvo3 {
namespace {

// Kinds above this (barrier, measure, echo, idle) act on nothing.
constexpr int kLastActingKind = 52;

using MatrixList = std::vector<std::complex<double>>;

MatrixList scaled(const MatrixList& matrix, double factor) {
  MatrixList result(matrix);
  for (auto& value : result) value *= factor;
  return result;
}

}  // namespace

template <typename S>
void RozudavState<S>::init_state(const std::vector<std::complex<double>>& amplitudes) {
  if (amplitudes.size() < 2) return;
  const size_t n = static_cast<size_t>(std::log2(static_cast<double>(amplitudes.size())));
  m_state.init_state(n, amplitudes);
}

namespace {

// A gate's lists, kept per thread from gate to gate: a walk then allocates
// none of them per gate.
struct GateLists {
  std::vector<size_t> targets, controls;
  MatrixList matrix;
};

}  // namespace

template <typename S>
void RozudavState<S>::process_gate(const QGate& gate) {
  if (gate.gate_type() > kLastActingKind) return;
  GateLists& lists = parallel::first_use([] { return new GateLists(); });
  const bool dagger = gate.is_dagger() != m_traversal_info.dagger;
  std::vector<size_t>& targets = lists.targets;
  std::vector<size_t>& controls = lists.controls;
  targets.assign(gate.m_target_qubits.begin(), gate.m_target_qubits.end());
  controls.assign(gate.m_control_qubits.begin(), gate.m_control_qubits.end());
  controls.insert(controls.end(), m_traversal_info.controls.begin(), m_traversal_info.controls.end());
  std::sort(controls.begin(), controls.end());
  controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
  for (size_t target : targets)
    if (std::binary_search(controls.begin(), controls.end(), target)) KORVO_THROW("Repeated qubit positions found.");
  if (targets.empty()) KORVO_THROW("gate.qubits_num() == 0.");

  MatrixList& matrix = lists.matrix;
  gate_matrix_row_major(gate, matrix);
  const GateType type = gate.gate_type();
  // TOFFOLI's bare matrix holds its first target on the high bit (its third
  // target is the one flipped); the kernels read bit k on the k-th target.
  if (type == TOFFOLI) std::reverse(targets.begin(), targets.end());
  if (targets.size() == 1) {
    if (controls.empty()) {
      if constexpr (std::is_same_v<S, QStateMPS>)
        m_state.apply_kind_single_gate(targets[0], matrix, dagger, type);
      else
        m_state.apply_single_gate(targets[0], matrix, dagger, type);
    } else {
      m_state.apply_single_gate_with_control(targets[0], controls, matrix, dagger, type);
    }
  } else if (targets.size() == 2) {
    if (controls.empty()) {
      if constexpr (std::is_same_v<S, QStateMPS>)
        m_state.apply_kind_double_gate(targets[0], targets[1], matrix, dagger, type);
      else
        m_state.apply_double_gate(targets[0], targets[1], matrix, dagger, type);
    } else {
      m_state.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, dagger, type);
    }
  } else {
    if (controls.empty())
      m_state.apply_gate(targets, matrix, dagger);
    else
      m_state.apply_control_gate(targets, controls, matrix, dagger);
  }
}

namespace {

// Below this, sum K_i^dagger K_i counts as the identity, as the noisy
// expectation values' roads count a list as trace-preserving.
constexpr double kCompleteTolerance = 1e-9;
// Above this many qubits the sum would cost more than the weights it saves.
constexpr size_t kCompleteCheckQubits = 4;

// Whether the operators (row-major, d x d) sum to the identity: sum K^dagger K = I.
bool complete_set(const std::vector<MatrixList>& operators, size_t d) {
  std::vector<std::complex<double>> sum(d * d);
  for (const MatrixList& k : operators)
    for (size_t r = 0; r < d; ++r)
      for (size_t c = 0; c < d; ++c) {
        std::complex<double> entry = 0.0;
        for (size_t i = 0; i < d; ++i) entry += std::conj(k[i * d + r]) * k[i * d + c];
        sum[r * d + c] += entry;
      }
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c)
      if (!(std::abs(sum[r * d + c] - (r == c ? 1.0 : 0.0)) <= kCompleteTolerance)) return false;
  return true;
}

// One quantum-trajectory step for a complete set, given the operators'
// weights |K_i psi|^2 (`weight(i)`, asked for in order and only as far as the
// draw needs) and the state's squared norm `total`, which they add up to:
// applies the chosen operator, renormalised.
template <typename Weight, typename Apply>
void draw_from_complete(size_t count, double total, Weight&& weight, Apply&& apply) {
  const double u = random_generator19937(0.0, 1.0) * total;
  double sum = 0.0;
  size_t last_possible = count;
  double last_possible_weight = 0.0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const double p = weight(i);
    sum += p;
    if (p > 0.0) {
      last_possible = i;
      last_possible_weight = p;
    }
    if (sum > u) {
      apply(i, 1.0 / std::sqrt(p));
      return;
    }
  }
  // The last operator is scaled by its own weight rather than by 1 - sum, so
  // the state keeps norm 1 even when rounding leaves the two apart.
  const double p = weight(count - 1);
  if (p > 0.0) {
    apply(count - 1, 1.0 / std::sqrt(p));
    return;
  }
  if (last_possible == count) KORVO_THROW("the Kraus operators of a noise node annihilate the state");
  apply(last_possible, 1.0 / std::sqrt(last_possible_weight));
}

// The same step for any set: every weight first, the draw against their sum.
// Where the operators do not sum to the identity that makes the step the
// normalised channel E(rho) / Tr E(rho) on the walk's state, the same for any
// order of the list; for a complete set it draws as draw_from_complete does.
template <typename Weight, typename Apply>
void draw_from_any(size_t count, Weight&& weight, Apply&& apply) {
  std::vector<double> weights(count);
  double total = 0.0;
  for (size_t i = 0; i < count; ++i) {
    weights[i] = weight(i);
    total += weights[i];
  }
  if (!std::isfinite(total)) KORVO_THROW("the weights |K_i psi|^2 of a noise node's operators are not finite");
  if (!(total > 0.0)) KORVO_THROW("the Kraus operators of a noise node annihilate the state");
  const double u = random_generator19937(0.0, 1.0) * total;
  double sum = 0.0;
  size_t last_possible = count;
  for (size_t i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0)) continue;
    last_possible = i;
    sum += weights[i];
    if (sum > u) break;
  }
  // Rounding can leave the running sum at u after the last operator: the
  // last one of positive weight takes the draw, as a draw past every
  // cumulative sum does in sampling.
  apply(last_possible, 1.0 / std::sqrt(weights[last_possible]));
}

// complete_set, answered again without the sums for the list it was last
// asked about on this thread (compared bit for bit): a program's noise nodes
// repeat a few channels, node after node.
bool complete_set_again(const std::vector<MatrixList>& operators, size_t d) {
  struct Last {
    std::vector<MatrixList> operators;
    size_t d = 0;
    bool complete = false;
  };
  Last& last = parallel::first_use([] { return new Last(); });
  const auto same = [](const MatrixList& a, const MatrixList& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
  };
  if (last.d == d && last.operators.size() == operators.size() &&
      std::equal(operators.begin(), operators.end(), last.operators.begin(), same))
    return last.complete;
  const bool complete = complete_set(operators, d);
  last.d = 0;
  last.operators = operators;
  last.complete = complete;
  last.d = d;
  return complete;
}

// A complete set of few qubits is drawn reading only the weights the draw
// needs, against the state's squared norm (`norm()`); any other set reads
// every weight.
template <typename Norm, typename Weight, typename Apply>
void draw_operator(const Karus& karus, Norm&& norm, Weight&& weight, Apply&& apply) {
  const auto& operators = karus.m_karus_matrices;
  const size_t k = karus.m_qubits.size();
  if (k <= kCompleteCheckQubits && complete_set_again(operators, size_t{1} << k))
    draw_from_complete(operators.size(), norm(), weight, apply);
  else
    draw_from_any(operators.size(), weight, apply);
}

}  // namespace

template <typename S>
void RozudavState<S>::process_karus(const Karus& karus) {
  internal::check_noise_node(karus);
  const std::vector<size_t>& qubits = karus.m_qubits;
  const auto& operators = karus.m_karus_matrices;
  if (operators.size() == 1) {
    m_state.apply_gate(qubits, operators[0], false);
    return;
  }

  if constexpr (std::is_same_v<S, QStateMPS>) {
    if (qubits.size() == 1) {
      // The road below without its lists: the total, then one reduced
      // density matrix of the qubit for every operator's weight, the same
      // numbers as pmeasure's and get_expectation_value's.
      const Eigen::Matrix2cd rho = m_state.qubit_density(qubits[0]);
      draw_operator(
          karus, [&] { return m_state.total_probability(); },
          [&](size_t i) { return QStateMPS::weight_from_density(rho, operators[i]); },
          [&](size_t i, double factor) {
            m_state.apply_scaled_one_qubit_after_density(qubits[0], operators[i], factor);
          });
      return;
    }
  }
  const auto norm = [&] {
    std::vector<double> total;
    m_state.pmeasure({}, total);
    return total.at(0);
  };
  auto apply = [&](size_t i, double factor) { m_state.apply_gate(qubits, scaled(operators[i], factor), false); };
  draw_operator(
      karus, norm, [&](size_t i) { return m_state.branch_weight(qubits, operators[i]); }, apply);
}

template class RozudavState<QStateCPU<double>>;
template class RozudavState<QStateCPU<float>>;
template class RozudavState<QStateMPS>;
template class RozudavState<QStateGPU>;

}  // namespace Korvo3
