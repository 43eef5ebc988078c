// Unitary of a layered random circuit: all columns at once through the engine
// against one thread applying the same gates to each basis column in turn.
// Counters: the peak number of threads the process ran (sampled every
// millisecond, the sampler itself not counted) and the hardware threads.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCircuits.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "RozudavInformation/Unitary.h"

namespace {

using namespace Korvo3;

// Reads the kernel's status text word by word until the label "Threads:", whose next word is the
// count; if the file cannot be opened, the loop never runs and the result is 0.
int current_threads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key)
    if (key == "Threads:") {
      int count = 0;
      status >> count;
      return count;
    }
  return 0;
}

class PeakThreads {
 public:
  PeakThreads() : m_sampler([this] {
    while (!m_stop.load()) {
      const int now = current_threads() - 1;
      // A separate load and store suffice because only the sampler thread writes m_peak. A failed
      // read gives 0 - 1 = -1, which cannot displace the initial 0.
      if (now > m_peak.load()) m_peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~PeakThreads() { stop(); }
  // Joins before reading the peak, so the value is final. A second call, such as the destructor's
  // after an explicit stop, finds nothing to join.
  int stop() {
    m_stop.store(true);
    if (m_sampler.joinable()) m_sampler.join();
    return m_peak.load();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_peak{0};
  // Must stay the last member: members are initialised in declaration order, and the thread reads
  // both atomics as soon as it starts.
  std::thread m_sampler;
};

QCircuit random_circuit(size_t qubits) { return bench_circuits::layered_rotations(qubits, 20, 7).to_circuit(); }

void report(benchmark::State& state, int peak) {
  state.counters["peak_threads"] = peak;
  state.counters["hardware_threads"] = std::thread::hardware_concurrency();
}

void BM_UnitaryAllColumns(benchmark::State& state) {
  const QCircuit circuit = random_circuit(size_t(state.range(0)));
  PeakThreads peak;
  for (auto _ : state) {
    RozudavInformation::Unitary unitary(circuit);
    benchmark::DoNotOptimize(unitary.dense().data());
  }
  report(state, peak.stop());
}

void BM_UnitaryColumnByColumn(benchmark::State& state) {
  const size_t n = size_t(state.range(0)), dim = size_t{1} << n;
  const QCircuit circuit = random_circuit(n);
  const int saved = omp_get_max_threads();
  // Holds OpenMP regions started from this thread to one thread; the saved limit is put back at
  // the end, or later benchmarks would inherit it.
  omp_set_num_threads(1);
  PeakThreads peak;
  for (auto _ : state) {
    Eigen::MatrixXcd unitary(dim, dim);
    CPUQVM<double> machine;
    std::vector<std::complex<double>> basis(dim, 0.0);
    for (size_t j = 0; j < dim; ++j) {
      // Clears the 1 set for the previous column, so the input is exactly basis state j and the
      // evolved state is column j. With n = 10 this makes 1024 evolutions per iteration.
      basis.assign(dim, 0.0);
      basis[j] = 1;
      machine.init_state(basis);
      const auto& column = machine.evolve(circuit);
      for (size_t i = 0; i < dim; ++i) unitary(Eigen::Index(i), Eigen::Index(j)) = column[i];
    }
    benchmark::DoNotOptimize(unitary.data());
  }
  report(state, peak.stop());
  omp_set_num_threads(saved);
}

}  // namespace

BENCHMARK(BM_UnitaryAllColumns)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnitaryColumnByColumn)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
