// rho over n qubits held as a state vector of 2n qubits, entry (r, c) at index
// r 2^n + c: a gate U is U on the row qubits (q + n) and conj(U) on the
// column qubits (q), a channel its superoperator sum K (x) conj(K) on both,
// so the state-vector kernels (and their threads) evolve it. Every term's
// parity is then exact, and its shots are one binomial draw.

#include <algorithm>
#include <new>
#include <random>
#include <string>

#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/BinomialDraw.h"
#include "NoisyRoads.h"
#include "RoadSteps.h"
#include "Utils/internal/HugePages.h"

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

// Product of two superoperators of one qubit: `later` after `earlier`.
Matrix after(const Matrix& later, const Matrix& earlier) {
  Matrix out(16, 0.0);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c)
      for (size_t i = 0; i < 4; ++i) out[r * 4 + c] += later[r * 4 + i] * earlier[i * 4 + c];
  return out;
}

// The one qubit a step acts on alone, if it does.
bool one_qubit_step(const StepList& list, const Step& step, size_t& qubit) {
  if (step.gate) {
    const GateStep& g = list.gates[step.index];
    if (g.targets.size() != 1 || !g.controls.empty()) return false;
    qubit = g.targets[0];
    return true;
  }
  const ErrorSite& site = list.sites[step.index];
  if (site.qubits.size() != 1) return false;
  qubit = site.qubits[0];
  return true;
}

// rho's pages are written by the team this many bytes at a time; the road's
// spare counts such a stretch as its state in flight (road_spare).
constexpr size_t kTouchBytes = size_t{32} << 20;

// A buffer for rho of `bytes`, its pages written by the team on a grant held,
// and published to the other processes of a limited cgroup, until they are:
// runs that chose the road together each see the others' rho before the
// kernel charges it. Within the room the road always has, the grant spares
// nothing, as the state's own ask would not; past it, the road's spare.
// Nothing where the grant or the addresses are refused.
std::optional<std::vector<cd>> written_buffer(size_t bytes) {
  HeldAsk room;
  if (!RoomNow::fits(bytes, bytes <= kAlwaysRoom ? 0 : road_spare(kTouchBytes, 1), room)) return std::nullopt;
  std::vector<cd> buffer;
  try {
    buffer.reserve(bytes / sizeof(cd));
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the addresses alone were refused
  }
  // Pages written by the team, as the state's own fresh buffers are.
  Utils::advise_huge_pages(buffer.data(), bytes);
  volatile char* raw = reinterpret_cast<volatile char*>(buffer.data());
  constexpr size_t kPage = 4096;
  const int team = parallel::team(parallel::Work::copy, std::min(bytes, kTouchBytes) / sizeof(cd));
  for (size_t done = 0; done < bytes; done += kTouchBytes) {
    const uint64_t first = done / kPage;
    const uint64_t pages = (std::min(bytes, done + kTouchBytes) - done + kPage - 1) / kPage;
    parallel::for_range(pages, team, [=](uint64_t begin, uint64_t end, int) {
      for (uint64_t p = begin; p < end; ++p) raw[(first + p) * kPage] = 0;
    });
  }
  return buffer;
}

class DensityEvolution {
 public:
  explicit DensityEvolution(size_t n) : m_n(n) {}

  // |0...0><0...0|, where rho still fits the memory as it is allocated.
  // Within the room the road always has, it was chosen without reading the
  // memory: where rho's buffer is refused there, the state asks again as it
  // makes rho, and its refusal names rho's size.
  std::optional<State> fresh() const {
    State rho;
    rho.set_qubits_num(2 * m_n);
    const size_t bytes = (size_t{1} << (2 * m_n)) * sizeof(cd);
    if (bytes >= kMeasuredAllocation) {
      std::optional<std::vector<cd>> buffer = written_buffer(bytes);
      // The state takes the buffer whole: init_state finds it large enough
      // and asks nothing more.
      if (buffer) rho.current_state().swap(*buffer);
      else if (bytes > kAlwaysRoom) return std::nullopt;
    }
    rho.init_state();
    return rho;
  }

  // Steps in a row that act on one qubit alone (a gate and the errors after
  // it) make one superoperator, applied in one pass.
  void run(State& rho, const StepList& list) const {
    for (size_t i = 0; i < list.steps.size();) {
      cancellation::checkpoint();
      size_t qubit = 0;
      if (!one_qubit_step(list, list.steps[i], qubit)) {
        const Step& step = list.steps[i++];
        if (step.gate) gate(rho, list.gates[step.index]);
        else channel(rho, list.sites[step.index]);
        continue;
      }
      Matrix total = superoperator_of(list, list.steps[i++]);
      size_t next = 0;
      while (i < list.steps.size() && one_qubit_step(list, list.steps[i], next) && next == qubit)
        total = after(superoperator_of(list, list.steps[i++]), total);
      apply_matrix(rho, {qubit, qubit + m_n}, {}, total);
    }
  }

  // The diagonal of rho: the probabilities of the basis states.
  void diagonal(const State& rho, std::vector<double>& out) const {
    const size_t count = size_t{1} << m_n;
    out.resize(count);
    const auto& amplitudes = rho.current_state();
    for (size_t x = 0; x < count; ++x) out[x] = amplitudes[x + (x << m_n)].real();
  }

 private:
  static Matrix superoperator_of(const StepList& list, const Step& step) {
    if (step.gate) {
      const GateStep& g = list.gates[step.index];
      // The kernels refuse a kind they do not know; so does the fused pass.
      State probe;
      probe.set_qubits_num(1);
      probe.init_state();
      probe.apply_single_gate(0, g.matrix, g.dagger, g.type);
      return superoperator({g.effective}, 1);
    }
    return superoperator(list.sites[step.index].karus, 1);
  }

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
    const size_t k = site.qubits.size();
    if (k <= kSuperoperatorQubits) {
      std::vector<size_t> targets = site.qubits;
      for (size_t q : site.qubits) targets.push_back(q + m_n);
      apply_matrix(rho, targets, {}, superoperator(site.karus, k));
      return;
    }
    // Wider: the sum of K rho K^dagger, operator by operator, each on the
    // rows (K) and the columns (conj K) of a copy.
    const std::vector<size_t> rows = shifted(site.qubits, m_n);
    // The sum and the copy grow with rho: the road's choice only read the
    // room, so they ask before they are made, and a refusal leaves rho whole.
    const size_t bytes = rho.current_state().size() * sizeof(cd);
    const auto subject = [&] {
      return "the density matrix road: the sum and copy of a density matrix of " + std::to_string(m_n) +
             " qubits for a noise node on " + std::to_string(k) + " qubits";
    };
    std::vector<cd> sum;
    State term;
    measured(subject, 2 * bytes, [&] {
      sum.assign(rho.current_state().size(), cd(0.0));
      term = rho;
      return 0;
    });
    bool copied = true;
    for (const Matrix& karus : site.karus) {
      cancellation::checkpoint();
      if (!copied) term = rho;
      copied = false;
      apply_matrix(term, rows, {}, karus);
      Matrix conjugate = karus;
      for (cd& v : conjugate) v = std::conj(v);
      apply_matrix(term, site.qubits, {}, conjugate);
      const std::vector<cd>& added = term.current_state();
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += added[i];
    }
    rho.current_state().swap(sum);
  }

  size_t m_n;
};

// rho traced down to `qubits` (ascending): bit j of the result's row and
// column on qubits[j].
State reduced(const State& rho, size_t n, const std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  const size_t side = size_t{1} << k;
  std::vector<uint64_t> spread(side, 0);  // a k-bit value placed on the qubits
  uint64_t mask = 0;
  for (size_t a = 0; a < side; ++a)
    for (size_t j = 0; j < k; ++j)
      if ((a >> j) & 1u) spread[a] |= uint64_t{1} << qubits[j];
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  State out;
  out.set_qubits_num(2 * k);
  out.init_state();
  std::vector<cd>& target = out.current_state();
  std::fill(target.begin(), target.end(), cd(0.0));
  const std::vector<cd>& source = rho.current_state();
  const uint64_t count = uint64_t{1} << n;
  for (uint64_t base = 0; base < count; ++base) {
    if (base & mask) continue;
    for (size_t r = 0; r < side; ++r) {
      const uint64_t row = (base | spread[r]) << n;
      for (size_t c = 0; c < side; ++c) target[c + (r << k)] += source[(base | spread[c]) + row];
    }
  }
  return out;
}

// The steps of a term's change of basis, which act on its qubits alone, on
// their positions in the term's list.
StepList on_positions(const StepList& list, const std::vector<size_t>& qubits) {
  auto position = [&](size_t q) {
    return static_cast<size_t>(std::lower_bound(qubits.begin(), qubits.end(), q) - qubits.begin());
  };
  StepList out = list;
  for (GateStep& g : out.gates) {
    for (size_t& q : g.targets) q = position(q);
    for (size_t& q : g.controls) q = position(q);
  }
  for (ErrorSite& site : out.sites)
    for (size_t& q : site.qubits) q = position(q);
  return out;
}

bool acts_within(const StepList& list, const std::vector<size_t>& qubits) {
  auto inside = [&](size_t q) { return std::binary_search(qubits.begin(), qubits.end(), q); };
  for (const GateStep& g : list.gates)
    if (!std::all_of(g.targets.begin(), g.targets.end(), inside) ||
        !std::all_of(g.controls.begin(), g.controls.end(), inside))
      return false;
  for (const ErrorSite& site : list.sites)
    if (!std::all_of(site.qubits.begin(), site.qubits.end(), inside)) return false;
  return true;
}

// The term's odd probability: where its change of basis acts on its qubits
// alone (always, for the one-qubit gates it is made of), on rho traced down
// to them, else on a copy of rho.
double term_odd(const DensityEvolution& evolution, const State& rho, size_t n, const TermPlan& term,
                const std::vector<double>& probabilities) {
  if (term.tail.steps.empty()) return odd_probability(term, probabilities);
  std::vector<size_t> qubits = term.qubits;
  std::sort(qubits.begin(), qubits.end());
  std::vector<double> turned_probabilities;
  if (!acts_within(term.tail, qubits)) {
    const auto subject = [&] {
      return "the density matrix road: a copy of a density matrix of " + std::to_string(n) +
             " qubits to turn a term's basis";
    };
    State turned = measured(subject, rho.current_state().size() * sizeof(cd), [&] { return rho; });
    evolution.run(turned, term.tail);
    evolution.diagonal(turned, turned_probabilities);
    return odd_probability(term, turned_probabilities);
  }
  State small = reduced(rho, n, qubits);
  const DensityEvolution within(qubits.size());
  within.run(small, on_positions(term.tail, qubits));
  within.diagonal(small, turned_probabilities);
  TermPlan local = term;
  for (size_t& q : local.qubits)
    q = static_cast<size_t>(std::lower_bound(qubits.begin(), qubits.end(), q) - qubits.begin());
  return odd_probability(local, turned_probabilities);
}

}  // namespace

std::optional<QStateCPU<double>> final_density(const NoisyPlan& plan) {
  const DensityEvolution evolution(plan.qubits);
  std::optional<State> rho = evolution.fresh();
  if (rho) evolution.run(*rho, plan.circuit);
  return rho;
}

std::optional<std::vector<uint64_t>> odd_counts_by_density(const NoisyPlan& plan, size_t shots) {
  const DensityEvolution evolution(plan.qubits);
  std::optional<State> made = evolution.fresh();
  if (!made) return std::nullopt;
  State& rho = *made;
  evolution.run(rho, plan.circuit);
  std::vector<double> odd(plan.terms.size(), 0.0);
  std::vector<double> probabilities;
  evolution.diagonal(rho, probabilities);
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    cancellation::checkpoint();
    if (!plan.terms[t].identity) odd[t] = term_odd(evolution, rho, plan.qubits, plan.terms[t], probabilities);
  }
  // Drawn in term order on the calling thread: the same counts whatever
  // the team.
  std::mt19937_64& engine = internal::thread_engine();
  std::vector<uint64_t> counts(plan.terms.size(), 0);
  for (size_t t = 0; t < plan.terms.size(); ++t)
    if (!plan.terms[t].identity) counts[t] = internal::binomial_draw(engine, shots, odd[t]);
  return counts;
}

}  // namespace Korvo3::noisy
