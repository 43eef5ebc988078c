// Pauli sums of T distinct 20-qubit terms of 1-4 letters, T from 1,000 to
// 16,000: built one term at a time (`sum += PauliOperator({text}, {coef})`,
// and the same through Hamiltonian), and split into commuting groups
// (general and qubit-wise). Both should take time and memory that grow with
// the terms, not with their pairs.
//
// Each iteration runs every size in a child process of its own, forked before
// this process builds any operator, so that no size finds memory an earlier
// one freed. A child builds what the step starts from, resets its peak
// resident memory to the current one (clear_refs), then times the step.
// Counters, medians over the iterations:
//   ms_T         time of the step for T terms;
//   MB_T         peak resident memory above the start of the step;
//   held_MB_T    resident memory above the start while the result is held
//                (the groups; the sum for the adds);
//   ms_ratio_16000_1000, MB_ratio_16000_1000  T = 16,000 over T = 1,000, taken
//                in the same iteration (16 for linear growth).
// A child may map at most 4 GiB, so that growth with the pairs ends with an
// error instead of filling the machine.
//
// On the shared 8-core development machine (load about 22), one core, medians
// of 11, at 16,000 terms:
//   adds (either class): 29-34 ms, ms_ratio 18.0-18.7, 7.2 MB;
//   group_commuting(false): 0.39-0.40 s, peak and held 9.0 MB;
//   group_commuting(true):  0.21-0.22 s, peak and held 8.9 MB.
// When every add walked all terms to give them the maximum, 16,000 adds took
// 9.9 s (ms_ratio 750). When the groups came from the graph of all pairs,
// 16,000 terms took 11.7-13.5 s and 720-786 MB at peak, and the result held
// 190 MB: the groups themselves take 8-9 MB, the rest was freed graph memory
// the allocator could not give back while the groups sat above it.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Median.h"
#include "InChild.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"

namespace {

using namespace Korvo3;
using bench_figures::median;

constexpr std::array<size_t, 5> kSizes = {1000, 2000, 4000, 8000, 16000};
constexpr rlim_t kChildAddressSpace = rlim_t{4} << 30;

struct StepRun {
  bool fitted = false;
  double seconds = 0;
  double peak_mb = 0;
  double held_mb = 0;
};

// `count` distinct terms of 1-4 letters on qubits 0-19, the same every run.
void random_terms(size_t count, std::vector<std::string>& texts, std::vector<std::complex<double>>& coefs) {
  std::mt19937_64 engine(20240611);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  std::set<std::string> seen;
  while (texts.size() < count) {
    std::set<size_t> qubits;
    const size_t letters = 1 + engine() % 4;
    while (qubits.size() < letters) qubits.insert(engine() % 20);
    std::string text;
    for (size_t q : qubits) {
      text += "XYZ"[engine() % 3];
      text += std::to_string(q) + " ";
    }
    if (!seen.insert(text).second) continue;
    texts.push_back(text);
    coefs.emplace_back(coef(engine), 0.0);
  }
}

// Times `step` (which returns what it built) from a reset peak.
template <typename Step>
StepRun measure(Step step) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start_kb = status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const auto result = step();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(result);
  return StepRun{true, seconds, (status_kb("VmHWM") - start_kb) / 1024.0, (status_kb("VmRSS") - start_kb) / 1024.0};
}

template <typename Sum>
StepRun one_term_adds(size_t terms) {
  std::vector<std::string> texts;
  std::vector<std::complex<double>> coefs;
  random_terms(terms, texts, coefs);
  return measure([&] {
    Sum sum;
    for (size_t t = 0; t < terms; ++t) sum += Sum(std::vector<std::string>{texts[t]}, {coefs[t]});
    return sum;
  });
}

template <bool qubit_wise>
StepRun group_commuting(size_t terms) {
  std::vector<std::string> texts;
  std::vector<std::complex<double>> coefs;
  random_terms(terms, texts, coefs);
  const PauliOperator op(texts, coefs);
  texts = {};
  coefs = {};
  return measure([&] { return op.group_commuting(qubit_wise); });
}


void sweep(benchmark::State& state, StepRun (*run)(size_t)) {
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    std::array<StepRun, kSizes.size()> runs;
    for (size_t k = 0; k < kSizes.size(); ++k) {
      runs[k] = in_child<StepRun>([&] { return run(kSizes[k]); }, kChildAddressSpace);
      if (!runs[k].fitted) {
        state.SkipWithError(("the step for " + std::to_string(kSizes[k]) + " terms did not fit in 4 GiB").c_str());
        return;
      }
      const std::string size = std::to_string(kSizes[k]);
      figures["ms_" + size].push_back(1e3 * runs[k].seconds);
      figures["MB_" + size].push_back(runs[k].peak_mb);
      figures["held_MB_" + size].push_back(runs[k].held_mb);
    }
    const StepRun& first = runs.front();
    const StepRun& last = runs.back();
    figures["ms_ratio_16000_1000"].push_back(last.seconds / first.seconds);
    figures["MB_ratio_16000_1000"].push_back(last.peak_mb / std::max(first.peak_mb, 0.1));
  }
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
}

void BM_OneTermAdds_PauliOperator(benchmark::State& state) { sweep(state, one_term_adds<PauliOperator>); }
void BM_OneTermAdds_Hamiltonian(benchmark::State& state) { sweep(state, one_term_adds<Hamiltonian>); }
void BM_GroupCommuting_General(benchmark::State& state) { sweep(state, group_commuting<false>); }
void BM_GroupCommuting_QubitWise(benchmark::State& state) { sweep(state, group_commuting<true>); }

}  // namespace

BENCHMARK(BM_OneTermAdds_PauliOperator)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTermAdds_Hamiltonian)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCommuting_General)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCommuting_QubitWise)->Iterations(11)->Unit(benchmark::kMillisecond);
