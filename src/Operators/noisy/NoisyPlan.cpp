#include "NoisyPlan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>

#include "Core/Noise/RozudavError.h"
#include "Core/Noise/internal/KarusChecks.h"
#include "Core/Noise/internal/ReadOut.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Utils/internal/AllocationRefused.h"
#include "../ExpectationChecks.h"
#include "../OperatorErrors.h"

namespace Korvo3::noisy {
namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Kinds above this (barrier, measure, echo, idle) act on nothing.
constexpr int kLastActingKind = 52;
// Channels within this of trace preserving, and operators within this of a
// multiple of a unitary, are taken as such: far below what any number of
// shots can tell apart.
constexpr double kTolerance = 1e-9;

size_t side_of(const Matrix& m) { return static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(m.size())))); }

Matrix adjoint(const Matrix& m) {
  const size_t d = side_of(m);
  Matrix out(m.size());
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c) out[r * d + c] = std::conj(m[c * d + r]);
  return out;
}

// K^dagger K.
Matrix gram(const Matrix& k) {
  const size_t d = side_of(k);
  Matrix out(k.size(), 0.0);
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c)
      for (size_t i = 0; i < d; ++i) out[r * d + c] += std::conj(k[i * d + r]) * k[i * d + c];
  return out;
}

// Whether m is `scale` times the identity.
bool is_scaled_identity(const Matrix& m, cd scale, double tolerance) {
  const size_t d = side_of(m);
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c)
      if (std::abs(m[r * d + c] - (r == c ? scale : cd(0.0))) > tolerance) return false;
  return true;
}

Matrix pauli_string(const std::string& key) {
  static const cd i1(0.0, 1.0);
  auto letter = [](char l, size_t r, size_t c) -> cd {
    switch (l) {
      case 'X': return r != c ? 1.0 : 0.0;
      case 'Y': return r == c ? cd(0.0) : (r == 0 ? -i1 : i1);
      case 'Z': return r == c ? (r == 0 ? 1.0 : -1.0) : 0.0;
      default: return r == c ? 1.0 : 0.0;
    }
  };
  const size_t k = key.size();
  const size_t d = size_t{1} << k;
  Matrix m(d * d);
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c) {
      cd value = 1.0;
      for (size_t j = 0; j < k; ++j) value *= letter(key[j], (r >> j) & 1u, (c >> j) & 1u);
      m[r * d + c] = value;
    }
  return m;
}

void finish_fixed(ErrorSite& site, std::vector<double> probabilities) {
  double total = 0.0;
  for (double p : probabilities) total += p;
  double running = 0.0;
  site.cumulative.clear();
  for (size_t i = 0; i < probabilities.size(); ++i) {
    running += probabilities[i] / total;
    // The last branch closes the sums, as the shot-by-shot draw does.
    site.cumulative.push_back(i + 1 == probabilities.size() ? 1.0 : running);
  }
  site.identity.clear();
  for (const Matrix& u : site.unitaries) site.identity.push_back(is_scaled_identity(u, u[0], kTolerance) && std::abs(std::abs(u[0]) - 1.0) <= kTolerance);
  site.likeliest = static_cast<uint32_t>(std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin());
  site.fixed = true;
}

// Every operator sqrt(p) U: the branches are fixed.
void classify_karus(ErrorSite& site) {
  std::vector<double> probabilities;
  site.unitaries.clear();
  for (const Matrix& k : site.karus) {
    const Matrix g = gram(k);
    const double p = g[0].real();
    if (!is_scaled_identity(g, p, kTolerance)) {
      site.unitaries.clear();
      return;
    }
    Matrix u = k;
    if (p > 0.0)
      for (cd& v : u) v /= std::sqrt(p);
    else
      u = pauli_string(std::string(site.qubits.size(), 'I'));
    site.unitaries.push_back(std::move(u));
    probabilities.push_back(std::max(p, 0.0));
  }
  finish_fixed(site, std::move(probabilities));
}

bool trace_preserving(const std::vector<Matrix>& karus) {
  if (karus.empty()) return false;
  Matrix sum(karus.front().size(), 0.0);
  for (const Matrix& k : karus) {
    const Matrix g = gram(k);
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += g[i];
  }
  return is_scaled_identity(sum, 1.0, kTolerance);
}

// The checks and errors of RozudavError::error_circuit and error_karus, which
// the shot-by-shot run meets when it inserts the error.
void check_error_fits(const RozudavError& error, const std::vector<size_t>& targets) {
  if (error.error_type() == NoiseOpType::PAULI_MAP) {
    if (error.pauli_entries().empty()) throw std::runtime_error("rozudav error ops is empty.");
    const bool fits = (targets.size() == 1 && error.qubit_num() == 1) || (targets.size() == 2 && error.qubit_num() <= 2);
    if (!fits) KORVO_THROW("single gate quantum error qubits != 1.");
    return;
  }
  (void)error.error_karus(targets);
}

class Compiler {
 public:
  Compiler(const NoiseLookup& noise, NoisyPlan& plan) : m_noise(noise), m_plan(plan) {}

  void gate(const QGate& gate, StepList& list) {
    const GateType type = gate.gate_type();
    if (type > kLastActingKind) return;
    // A projector or a non-unitary oracle changes the state's norm: the
    // roads here read probabilities as they stand, the run normalises them.
    if (internal::is_non_unitary_gate(gate)) m_plan.trace_preserving = false;
    GateStep step;
    step.type = type;
    step.dagger = gate.is_dagger();
    step.targets = gate.target_qubits();
    step.controls = gate.control_qubits();
    std::sort(step.controls.begin(), step.controls.end());
    step.controls.erase(std::unique(step.controls.begin(), step.controls.end()), step.controls.end());
    for (size_t target : step.targets)
      if (std::binary_search(step.controls.begin(), step.controls.end(), target))
        KORVO_THROW("Repeated qubit positions found.");
    if (step.targets.empty()) KORVO_THROW("gate.qubits_num() == 0.");
    const std::vector<size_t> error_targets = step.targets;
    // An oracle's matrix grows with its qubits: the step's two copies of it
    // ask first (the bare matrix it is read from asks on its own).
    const auto subject = [&] {
      return "the noisy plan: the matrices of an oracle on " + std::to_string(step.targets.size()) + " qubits";
    };
    measured(subject, 2 * OracleMatrixCopies::bytes(gate.m_matrix), [&] {
      step.matrix = GateUnitaryMatrixUtils::matrix_to_vector_row_major(gate.matrix(false));
      step.effective = step.dagger ? adjoint(step.matrix) : step.matrix;
      return 0;
    });
    // TOFFOLI's bare matrix holds its first target on the high bit.
    if (type == TOFFOLI) std::reverse(step.targets.begin(), step.targets.end());
    list.steps.push_back({true, list.gates.size()});
    list.gates.push_back(std::move(step));

    m_noise.error_lists(type, error_targets, m_lists);
    for (const auto* errors : m_lists)
      for (const RozudavError& error : *errors) add_error(error, error_targets, list);
  }

  // A noise node of the program: its own list, on its own qubits, in its place.
  void node(const Karus& karus, StepList& list) {
    internal::check_noise_node(karus);
    ErrorSite site;
    site.qubits = karus.m_qubits;
    // The site's copy of the operators and its branches (as many again) grow
    // with the qubits, and the checks make two operator-sized products at a
    // time: asked together, the copy is the plain one.
    const std::vector<Matrix>& operators = karus.m_karus_matrices;
    const size_t room = 2 * KarusOperatorCopies::bytes(operators) + 2 * operators.front().size() * sizeof(cd);
    const auto subject = [&] {
      return "the noisy plan: the " + std::to_string(operators.size()) + " Kraus operators of a noise node on " +
             std::to_string(karus.m_qubits.size()) + " qubits";
    };
    measured(subject, room, [&] {
      site.karus = operators;
      classify_karus(site);
      push_site(std::move(site), list);
      return 0;
    });
  }

 private:
  void add_error(const RozudavError& error, const std::vector<size_t>& targets, StepList& list) {
    check_error_fits(error, targets);
    if (error.qubit_num() == 1 && targets.size() == 2) {
      add_site(error, {targets[0]}, list);
      add_site(error, {targets[1]}, list);
    } else {
      add_site(error, targets, list);
    }
  }

  void add_site(const RozudavError& error, const std::vector<size_t>& qubits, StepList& list) {
    ErrorSite site;
    site.qubits = qubits;
    if (error.error_type() == NoiseOpType::PAULI_MAP) {
      // The map alone decides, as the shot-by-shot run draws from it.
      site.karus = error.map_karus_matrices();
      std::vector<double> weights;
      for (const auto& [key, weight] : error.pauli_entries()) {
        site.unitaries.push_back(pauli_string(key));
        weights.push_back(weight);
      }
      finish_fixed(site, std::move(weights));
    } else {
      site.karus = error.one_qubit_karus_matrices();
      classify_karus(site);
    }
    push_site(std::move(site), list);
  }

  void push_site(ErrorSite site, StepList& list) {
    if (!trace_preserving(site.karus)) m_plan.trace_preserving = false;
    if (!site.fixed) m_plan.all_fixed = false;
    list.steps.push_back({false, list.sites.size()});
    list.sites.push_back(std::move(site));
  }

  const NoiseLookup& m_noise;
  NoisyPlan& m_plan;
  std::vector<const std::vector<RozudavError>*> m_lists;
};

}  // namespace

NoisyPlan make_plan(const std::vector<QProgNode>& operations, const std::vector<QMeasure>& measures,
                    const PauliOperator& op, const NoiseLookup& noise) {
  NoisyPlan plan;
  Compiler compiler(noise, plan);
  size_t qubits = 0;
  for (const QProgNode& node : operations) {
    if (const QGate* g = std::get_if<QGate>(&node)) {
      compiler.gate(*g, plan.circuit);
      for (size_t q : g->qubits()) qubits = std::max(qubits, q + 1);
    } else if (const Karus* karus = std::get_if<Karus>(&node)) {
      compiler.node(*karus, plan.circuit);
      for (size_t q : karus->m_qubits) qubits = std::max(qubits, q + 1);
    }
  }
  for (const QMeasure& m : measures) qubits = std::max<size_t>(qubits, m.get_qubit() + 1);
  plan.qubits = qubits;

  // Qubit -> the bit holding its outcome, and the measurement that wrote it last.
  std::map<size_t, size_t> writer;
  std::map<size_t, const QMeasure*> last_write;
  for (const QMeasure& m : measures) {
    writer[m.get_cbit().m_index] = m.get_qubit();
    last_write[m.get_cbit().m_index] = &m;
  }
  std::map<size_t, size_t> bits;
  for (const auto& [bit, qubit] : writer) bits.emplace(qubit, bit);

  QGateImplementation& factory = QGateImplementation::getInstance();
  for (const auto& [id, term] : op.terms()) {
    TermPlan t;
    t.coefficient = term.get_coef().real();
    t.identity = term.is_identity();
    term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli letter) {
      if (letter.is_X()) compiler.gate(factory.implement(H, {qubit}, {}, {}), t.tail);
      if (letter.is_Y()) compiler.gate(factory.implement(RX, {qubit}, {}, {kHalfPi}), t.tail);
    });
    term.for_each_letter([&](size_t qubit, HamiltonianPauli::BasePauli) {
      const QMeasure& m = *last_write.at(expectation_detail::measured_bit(bits, qubit));
      const internal::ReadOutMatrix* matrix = internal::model_read_out(noise.model(), m.get_qubit());
      std::array<double, 2> signs{1.0, -1.0};
      std::array<double, 2> zero{};
      if (internal::read_zero_probabilities(matrix ? *matrix : m.get_read_out_probs(), zero))
        signs = {2.0 * zero[0] - 1.0, 2.0 * zero[1] - 1.0};
      else
        plan.read_out_plain = false;
      t.qubits.push_back(qubit);
      t.signs.push_back(signs);
    });
    plan.terms.push_back(std::move(t));
  }
  return plan;
}

namespace {

template <class Probability>
double odd_from(const TermPlan& term, size_t count, Probability&& probability) {
  // E[(-1)^(read bits)] summed state by state, each letter's factor its
  // read-out sign for the state's bit.
  double expectation = 0.0;
  const size_t letters = term.qubits.size();
  for (size_t x = 0; x < count; ++x) {
    const double p = probability(x);
    if (p == 0.0) continue;
    double factor = 1.0;
    for (size_t j = 0; j < letters; ++j) factor *= term.signs[j][(x >> term.qubits[j]) & 1u];
    expectation += p * factor;
  }
  return std::clamp(0.5 * (1.0 - expectation), 0.0, 1.0);
}

}  // namespace

double odd_probability(const TermPlan& term, const std::vector<double>& probabilities) {
  return odd_from(term, probabilities.size(), [&](size_t x) { return probabilities[x]; });
}

double odd_probability(const TermPlan& term, const std::complex<double>* amplitudes, size_t count) {
  return odd_from(term, count, [&](size_t x) { return std::norm(amplitudes[x]); });
}

}  // namespace Korvo3::noisy
