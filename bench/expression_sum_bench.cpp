// Sums of many distinct elements, built one element at a time as
// `e = e + c.Param([i])` builds them, then evaluated and differentiated once.
// Memory and time should grow linearly with the elements.
//
// BM_DistinctElementSums: each iteration runs every size in a child process
// of its own, forked before this process builds any expression, so no child
// reuses memory that an earlier size freed. A child times the three steps
// together and reads its peak resident memory above its start (VmHWM, reset
// to the start by clear_refs). Counters, medians over the iterations:
//   ms_N, MB_N              time and peak memory of the sum of N elements;
//   ms_ratio_N_M, MB_ratio_N_M  the figures of N over those of M, taken in
//                           the same iteration (4 for linear growth).
// A child may map at most 8 GiB, so growth faster than linear ends with an
// error instead of filling the machine.
// Run as it is: the counters already are medians of the iterations.
//
// On the 8-core development machine, busy with other builds: MB_ratio 3.97 to
// 4.0 and ms_ratio 5.0 to 5.4 for 64000 over 16000 (about 28 MB and 35 ms at
// 64000). The time per element still rises while the nodes outgrow the
// caches (16000 elements hold about 7 MB, 64000 about 28 MB), and levels off
// from about 256000 elements. When every node copied its operands'
// variables, 4000 elements took 491 MB and 0.61 s, 16000 took 7.8 GB and
// 24 s, and 64000 did not fit.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Median.h"
#include "InChild.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"

namespace {

using namespace Korvo3;
using bench_figures::median;

constexpr std::array<size_t, 3> kSizes = {4000, 16000, 64000};
constexpr rlim_t kChildAddressSpace = rlim_t{8} << 30;

struct SumRun {
  bool fitted = false;
  double seconds = 0;
  double peak_mb = 0;
};

SumRun build_evaluate_differentiate(size_t elements) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start_kb = status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();

  auto parameter = std::make_shared<Parameter>();
  parameter->set_dims_info({elements});
  ParamExpression sum(VQCParamSystem::ParamPlaceholder{parameter, 0});
  for (size_t i = 1; i < elements; ++i) sum = sum + ParamExpression(VQCParamSystem::ParamPlaceholder{parameter, i});
  const std::vector<double> values(elements, 0.5);
  ParameterBinding binding(*parameter, values.data());
  sum.calculate_expression_val();
  sum.calculate_gradient_val(1.0);
  benchmark::DoNotOptimize(sum.get_expression_val());
  benchmark::DoNotOptimize(parameter->gradient_at(elements - 1));

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return SumRun{true, seconds, (status_kb("VmHWM") - start_kb) / 1024.0};
}


void BM_DistinctElementSums(benchmark::State& state) {
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    std::array<SumRun, kSizes.size()> runs;
    for (size_t k = 0; k < kSizes.size(); ++k) {
      runs[k] = in_child<SumRun>([&] { return build_evaluate_differentiate(kSizes[k]); }, kChildAddressSpace);
      if (!runs[k].fitted) {
        state.SkipWithError(("the sum of " + std::to_string(kSizes[k]) + " elements did not fit in 8 GiB").c_str());
        return;
      }
      const std::string size = std::to_string(kSizes[k]);
      figures["ms_" + size].push_back(1e3 * runs[k].seconds);
      figures["MB_" + size].push_back(runs[k].peak_mb);
      if (k == 0) continue;
      const std::string pair = size + "_" + std::to_string(kSizes[k - 1]);
      figures["ms_ratio_" + pair].push_back(runs[k].seconds / runs[k - 1].seconds);
      figures["MB_ratio_" + pair].push_back(runs[k].peak_mb / runs[k - 1].peak_mb);
    }
  }
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
}

}  // namespace

BENCHMARK(BM_DistinctElementSums)->Iterations(11)->Unit(benchmark::kMillisecond);
