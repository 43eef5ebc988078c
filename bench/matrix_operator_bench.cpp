// A Pauli operator from a random 2^n x 2^n complex matrix, n = 6..10, each
// size in a child process of its own (a fresh heap, its own peak):
//   summed     PauliOperator(matrix): the strings' sums kept as the unit
//              expansion goes, memory the size of the result;
//   term_list  the expansion's full list of signed strings (BasicMatrixToPauli,
//              about N^3 / 2 terms), then pushed into an operator one by one,
//              as PauliOperator(matrix) was built before.
// Counters, medians over the iterations:
//   summed_s_N, term_list_s_N    the call, wall time;
//   summed_MB_N, term_list_MB_N  the child's peak resident memory above its
//                                state before the call (the matrix included);
//   terms_N                      terms of the result;
//   same_N                       1 when both roads gave the same ids, strings
//                                and coefficients bit for bit.
// The term list runs up to KORVO_BENCH_TERM_LIST_QUBITS qubits (default 8:
// 9 qubits need about 35 GB) under an address-space cap of
// KORVO_BENCH_CAP_MB (default 6144); a child that fails shows 0 s and -1 MB.
//
// On the 8-core development machine, pinned to cores 4-7, two runs while
// other work kept the load average at 25-64 (one iteration each):
//   n    summed s       term list s   summed MB   term list MB   terms
//   6    0.016-0.080    0.49-2.6      2.8         58             4,096
//   7    0.022-0.034    2.9-4.8       10.8        504            16,384
//   8    0.16-0.17      32-62         45.9        4,383          65,536
//   9    1.2-4.0        (not run)     195         (about 35 GB)  262,144
//   10   15.5-23.5      (not run)     827         (not run)      1,048,576
// same_6..8 = 1 in both runs. Alone on a quieter machine (load about 16) the
// summed road took 0.16 s at 8 qubits, 0.74 s at 9 and 4.7 s at 10: the sums
// cost N^3 / 2 simple steps, the 4^n terms of the result (about 800 bytes
// each, what the operator's term table holds) the rest.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "InChild.h"
#include "Median.h"
#include "Operators/MatrixToPauli.h"
#include "Operators/PauliOperator.h"

namespace {

using namespace Korvo3;
using bench_figures::median;
using Clock = std::chrono::steady_clock;

struct SizeRun {
  bool done = false;
  double seconds = 0;
  double peak_mb = -1;
  double terms = 0;
  uint64_t digest = 0;
};

size_t env_size(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text ? size_t(std::strtoull(text, nullptr, 10)) : fallback;
}

Eigen::MatrixXcd random_matrix(size_t qubits) {
  std::mt19937_64 engine(68 + qubits);
  std::normal_distribution<double> normal;
  const Eigen::Index dim = Eigen::Index(1) << qubits;
  Eigen::MatrixXcd m(dim, dim);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = {normal(engine), normal(engine)};
  return m;
}

// FNV-1a over ids, letters and coefficient bits, in id order.
uint64_t digest(const PauliOperator& op) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  };
  for (const auto& [id, term] : op.terms()) {
    mix(&id, sizeof id);
    const std::string letters = term.paulis_str("", true, false);
    mix(letters.data(), letters.size());
    const std::complex<double> coef = term.get_coef();
    mix(&coef, sizeof coef);
  }
  return hash;
}

template <typename Build>
SizeRun measure(size_t qubits, Build&& build) {
  const Eigen::MatrixXcd matrix = random_matrix(qubits);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start_kb = status_kb("VmRSS");
  const auto start = Clock::now();
  const PauliOperator op = build(matrix);
  SizeRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_mb = (status_kb("VmHWM") - start_kb) / 1024.0;
  run.terms = double(op.terms().size());
  run.digest = digest(op);
  run.done = true;
  return run;
}

PauliOperator term_list(const Eigen::MatrixXcd& matrix) {
  const HamiltonianPauli::ComplexMatrixToPauli expansion(matrix);
  PauliOperator op;
  for (size_t i = 0; i < expansion.getQMcoe().size(); ++i)
    op.push_back(expansion.getQMcir()[i] * expansion.getQMcoe()[i]);
  return op;
}

void BM_OperatorFromMatrix(benchmark::State& state) {
  const size_t term_list_qubits = env_size("KORVO_BENCH_TERM_LIST_QUBITS", 8);
  const rlim_t cap = rlim_t(env_size("KORVO_BENCH_CAP_MB", 6144)) << 20;
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    for (size_t n = 6; n <= 10; ++n) {
      const std::string size = std::to_string(n);
      const auto summed_road = [](const Eigen::MatrixXcd& m) { return PauliOperator(m); };
      const SizeRun summed = in_child<SizeRun>([&] { return measure(n, summed_road); }, cap);
      figures["summed_s_" + size].push_back(summed.seconds);
      figures["summed_MB_" + size].push_back(summed.peak_mb);
      figures["terms_" + size].push_back(summed.terms);
      if (n > term_list_qubits) continue;
      const SizeRun listed = in_child<SizeRun>([&] { return measure(n, term_list); }, cap);
      figures["term_list_s_" + size].push_back(listed.seconds);
      figures["term_list_MB_" + size].push_back(listed.peak_mb);
      figures["same_" + size].push_back(summed.done && listed.done && summed.digest == listed.digest);
    }
  }
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
}

}  // namespace

BENCHMARK(BM_OperatorFromMatrix)->Iterations(1)->Unit(benchmark::kSecond);
