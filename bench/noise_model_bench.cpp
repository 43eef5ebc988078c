// A calibrated device's noise model: one depolarizing error on RY per qubit,
// added one qubit at a time, then a noisy run of a program that meets only
// six of those entries (CPUQVM<double>::run, 6 qubits, 1000 gates alternating
// RY and CNOT, 100 shots). Building should cost the same per add at every
// size, and the run should not depend on the entries it never meets.
//
// BM_PerQubitNoiseModel: each iteration runs every size in a child process of
// its own, forked before this process builds anything, so no child reuses
// memory an earlier size freed. Counters, medians over the iterations:
//   build_ms_N        the N adds in ascending qubit order (thread CPU time);
//   add_us_N          one add, from the last 100 of them;
//   build_desc_ms_N   the N adds in descending qubit order (each one lands
//                     before every qubit already listed);
//   build_warm_ms_N   the ascending adds again, after the descending model
//                     gave its memory back;
//   run_ms_N          the noisy run with the model of N entries (wall time);
//   MB_N              the child's peak resident memory above its start;
//   build_ratio_16000_1000, build_warm_ratio_16000_1000, run_ratio_16000_10
//                     figures of one iteration over each other (targets:
//                     builds at most 20, the run at most 1.5).
// Run as it is: the counters already are medians of the iterations.
//
// On the 8-core development machine (load about 25), pinned to cores 0-3,
// two runs each, this program against the library before the tuple index
// and after it:
//   entries  build ms        add us        desc ms         run ms        MB
//   1000     8.2-8.7 / 1.5   15-16 / 1.5   34-35 / 1.6     348-442 / 157-205   6.7 / 6.8
//   4000     137-139 / 6.2-6.4  69-70 / 1.6  706-734 / 7.4-7.7  818-968 / 191-199  14.8 / 15.5
//   16000    2436-2441 / 27-29  314-327 / 1.7-1.8  13065-14105 / 53-61  3066-3522 / 195-215  47.8 / 50.4
// with 10 entries the run took 212-219 / 186-193 ms. Ratios after:
// build 18.2-18.3 (warm 13.4-17.6), run 0.98-1.03; before: 280-284 and
// 12.5-14.6. Past 1000 entries an add costs the same CPU work; what the
// fresh build adds at 16000 is the first touch of the 25 MB the errors take.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/StandardChannels.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "InChild.h"
#include "Median.h"

namespace {

using namespace Korvo3;
using bench_figures::median;
using Clock = std::chrono::steady_clock;

constexpr std::array<size_t, 4> kSizes = {10, 1000, 4000, 16000};
constexpr size_t kQubits = 6, kGates = 1000, kShots = 100;

struct SizeRun {
  bool done = false;
  double build_ms = 0;
  double add_us = 0;
  double build_desc_ms = 0;
  double build_warm_ms = 0;
  double run_ms = 0;
  double peak_mb = 0;
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The calling thread's CPU time: building a model is one thread's work, and
// on a shared machine its wall time mostly measures the other jobs.
double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e3 * double(now.tv_sec) + 1e-6 * double(now.tv_nsec);
}

QProg program() {
  QProg prog;
  for (size_t i = 0; i < kGates; ++i) {
    if (i % 2 == 0) prog << QGate(RY, {i % kQubits}, {-1.0 + 2.0 * double(i) / double(kGates)});
    else prog << QGate(CNOT, {i % kQubits, (i + 1) % kQubits}, {});
  }
  return prog;
}

SizeRun build_and_run(size_t entries) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start_kb = status_kb("VmRSS");
  const RozudavError error = depolarizing_error(0.01);
  SizeRun run;

  NoiseModel model;
  const double start = thread_ms();
  double last_adds = start;
  for (size_t q = 0; q < entries; ++q) {
    if (q + 100 == entries) last_adds = thread_ms();
    model.add_rozudav_error(error, RY, {q});
  }
  run.build_ms = thread_ms() - start;
  if (entries >= 100) run.add_us = 1e3 * (thread_ms() - last_adds) / 100.0;

  {
    NoiseModel descending;
    const double start_desc = thread_ms();
    for (size_t q = entries; q-- > 0;) descending.add_rozudav_error(error, RY, {q});
    run.build_desc_ms = thread_ms() - start_desc;
    benchmark::DoNotOptimize(descending.m_single_gate_errors.data());
  }
  // Again, on the memory the descending model gave back.
  NoiseModel warm;
  const double start_warm = thread_ms();
  for (size_t q = 0; q < entries; ++q) warm.add_rozudav_error(error, RY, {q});
  run.build_warm_ms = thread_ms() - start_warm;
  benchmark::DoNotOptimize(warm.m_single_gate_errors.data());

  const QProg prog = program();
  CPUQVM<double> machine;
  const auto start_run = Clock::now();
  machine.run(prog, kShots, model);
  run.run_ms = ms_since(start_run);
  benchmark::DoNotOptimize(machine.result().m_shots);

  run.peak_mb = (status_kb("VmHWM") - start_kb) / 1024.0;
  run.done = true;
  return run;
}


void BM_PerQubitNoiseModel(benchmark::State& state) {
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    std::map<size_t, SizeRun> runs;
    for (size_t entries : kSizes) {
      const SizeRun run = in_child<SizeRun>([&] { return build_and_run(entries); });
      if (!run.done) {
        state.SkipWithError(("the model of " + std::to_string(entries) + " entries failed").c_str());
        return;
      }
      runs[entries] = run;
      const std::string size = std::to_string(entries);
      figures["build_ms_" + size].push_back(run.build_ms);
      if (entries >= 100) figures["add_us_" + size].push_back(run.add_us);
      figures["build_desc_ms_" + size].push_back(run.build_desc_ms);
      figures["build_warm_ms_" + size].push_back(run.build_warm_ms);
      figures["run_ms_" + size].push_back(run.run_ms);
      figures["MB_" + size].push_back(run.peak_mb);
    }
    figures["build_ratio_16000_1000"].push_back(runs[16000].build_ms / runs[1000].build_ms);
    figures["build_warm_ratio_16000_1000"].push_back(runs[16000].build_warm_ms / runs[1000].build_warm_ms);
    figures["run_ratio_16000_10"].push_back(runs[16000].run_ms / runs[10].run_ms);
  }
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
}

}  // namespace

BENCHMARK(BM_PerQubitNoiseModel)->Iterations(5)->Unit(benchmark::kMillisecond);
