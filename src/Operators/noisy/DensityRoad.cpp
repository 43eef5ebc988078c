// rho over n qubits held as a state vector of 2n qubits, entry (r, c) at index
// r 2^n + c: a gate U is U on the row qubits (q + n) and conj(U) on the
// column qubits (q), a channel its superoperator sum K (x) conj(K) on both,
// so the state-vector kernels (and their threads) evolve it. Every term's
// parity is then exact, and its shots are one binomial draw.

#include <algorithm>
#include <random>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Cancellation.h"
#include "NoisyRoads.h"
#include "RoadSteps.h"

namespace Korvo3::noisy {
namespace {

using State = QStateCPU<double>;

std::vector<size_t> shifted(const std::vector<size_t>& qubits, size_t by) {
  std::vector<size_t> out(qubits);
  for (size_t& q : out) q += by;
  return out;
}

bool named_pair(GateType type) {
  switch (type) {
    case CNOT: case CZ: case SWAP: case CU: case CP: case ISWAP: case SQISWAP: return true;
    default: return false;
  }
}

// A gate's matrix conjugated, read with bit k on the k-th listed qubit.
struct ColumnGate {
  std::vector<size_t> targets;
  std::vector<size_t> controls;
  Matrix matrix;
};

// The superoperator of a Kraus list on k qubits: index c + 2^k r on the
// column qubits, then the row qubits.
Matrix superoperator(const std::vector<Matrix>& karus, size_t k) {
  const size_t d = size_t{1} << k;
  const size_t side = d * d;
  Matrix s(side * side, 0.0);
  for (const Matrix& m : karus)
    for (size_t r2 = 0; r2 < d; ++r2)
      for (size_t c2 = 0; c2 < d; ++c2)
        for (size_t r = 0; r < d; ++r)
          for (size_t c = 0; c < d; ++c)
            s[(c2 + d * r2) * side + (c + d * r)] += m[r2 * d + r] * std::conj(m[c2 * d + c]);
  return s;
}

class DensityEvolution {
 public:
  explicit DensityEvolution(size_t n) : m_n(n) {
    m_rho.set_qubits_num(2 * n);
    m_rho.init_state();
  }

  void run(State& rho, const StepList& list) const {
    for (const Step& step : list.steps) {
      cancellation::checkpoint();
      if (step.gate) gate(rho, list.gates[step.index]);
      else channel(rho, list.sites[step.index]);
    }
  }

  State& rho() { return m_rho; }

  // The diagonal of rho: the probabilities of the basis states.
  void diagonal(const State& rho, std::vector<double>& out) const {
    const size_t count = size_t{1} << m_n;
    out.resize(count);
    const auto& amplitudes = rho.current_state();
    for (size_t x = 0; x < count; ++x) out[x] = amplitudes[x + (x << m_n)].real();
  }

 private:
  void gate(State& rho, const GateStep& g) const {
    if (g.type == I) return;
    GateStep row = g;
    row.targets = shifted(g.targets, m_n);
    row.controls = shifted(g.controls, m_n);
    apply_gate_step(rho, row);
    ColumnGate column{g.targets, g.controls, g.effective};
    for (cd& v : column.matrix) v = std::conj(v);
    if (g.targets.size() == 2 && named_pair(g.type)) std::reverse(column.targets.begin(), column.targets.end());
    apply_matrix(rho, column.targets, column.controls, column.matrix);
  }

  void channel(State& rho, const ErrorSite& site) const {
    std::vector<size_t> targets = site.qubits;
    for (size_t q : site.qubits) targets.push_back(q + m_n);
    apply_matrix(rho, targets, {}, superoperator(site.karus, site.qubits.size()));
  }

  size_t m_n;
  State m_rho;
};

}  // namespace

std::vector<uint64_t> odd_counts_by_density(const NoisyPlan& plan, size_t shots) {
  DensityEvolution evolution(plan.qubits);
  evolution.run(evolution.rho(), plan.circuit);
  std::vector<double> odd(plan.terms.size(), 0.0);
  std::vector<double> probabilities;
  evolution.diagonal(evolution.rho(), probabilities);
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    const TermPlan& term = plan.terms[t];
    if (term.identity) continue;
    if (term.tail.steps.empty()) {
      odd[t] = odd_probability(term, probabilities);
      continue;
    }
    State turned = evolution.rho();
    evolution.run(turned, term.tail);
    std::vector<double> turned_probabilities;
    evolution.diagonal(turned, turned_probabilities);
    odd[t] = odd_probability(term, turned_probabilities);
  }
  // Drawn in term order on the calling thread: the same counts whatever
  // the team.
  std::mt19937_64& engine = internal::thread_engine();
  std::vector<uint64_t> counts(plan.terms.size(), 0);
  for (size_t t = 0; t < plan.terms.size(); ++t)
    if (!plan.terms[t].identity) counts[t] = std::binomial_distribution<uint64_t>(shots, odd[t])(engine);
  return counts;
}

}  // namespace Korvo3::noisy
