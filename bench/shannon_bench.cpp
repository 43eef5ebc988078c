// Quantum Shannon decomposition of Haar-random unitaries against the linear
// algebra it rests on, and the column-by-column isometry scheme against it.
//
// BM_Shannon/n:        QSDecomposition (mode QSD) of one n-qubit unitary;
//                      counters: CZ, CNOT, both together ("two_qubit") and
//                      one-qubit gates of the result. bench/synthesis_old_new.py
//                      runs it beside the same source built against another tree.
// BM_JacobiSvd64:      one full JacobiSVD of a 64x64 complex matrix.
// BM_ShannonRatios:    QSD of 4, 5 and 6 qubits and the 64x64 SVD in turn in
//                      every iteration, so drift of the shared machine hits all
//                      alike; medians of t(6)/t(5), t(5)/t(4) and t(6)/t(svd).
// BM_IsometryRatios:   the column-by-column scheme on a 5-qubit state against
//                      Knill's scheme (completion + QSD) on the same state, and
//                      on a 4-qubit unitary against QSD of it; medians.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include <Eigen/QR>
#include <Eigen/SVD>

#include "Median.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"

using namespace Korvo3;
using bench_figures::median;

namespace {

Eigen::MatrixXcd haar_unitary(Eigen::Index dim, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd g(dim, dim);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = std::complex<double>(normal(engine), normal(engine));
  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(g);
  Eigen::MatrixXcd q = qr.householderQ();
  for (Eigen::Index i = 0; i < dim; ++i) q.col(i) *= qr.matrixQR()(i, i) / std::abs(qr.matrixQR()(i, i));
  return q;
}

std::vector<size_t> first_qubits(size_t n) {
  std::vector<size_t> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = i;
  return q;
}

QCircuit shannon(const Eigen::MatrixXcd& u, size_t n) {
  QSDecomposition qsd;
  return qsd.synthesize_qcircuit(u, first_qubits(n), QSD, true);
}

void jacobi_svd(const Eigen::MatrixXcd& m) {
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  benchmark::DoNotOptimize(svd.singularValues().data());
}

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Shannon(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const Eigen::MatrixXcd u = haar_unitary(Eigen::Index(1) << n, 100 + n);
  TwoQubitBasisDecomposer::getInstance();
  QCircuit result;
  for (auto _ : state) result = shannon(u, n);
  double cz = 0, cnot = 0, one = 0;
  for (const auto& gate : result.gate_operations(false)) {
    if (gate.gate_type() == CZ) ++cz;
    else if (gate.gate_type() == CNOT) ++cnot;
    else if (gate.qubits_num() == 1) ++one;
  }
  state.counters["cz"] = cz;
  state.counters["cnot"] = cnot;
  state.counters["two_qubit"] = cz + cnot;
  state.counters["one_qubit"] = one;
}

void BM_JacobiSvd64(benchmark::State& state) {
  const Eigen::MatrixXcd u = haar_unitary(64, 7);
  for (auto _ : state) jacobi_svd(u);
}

void BM_ShannonRatios(benchmark::State& state) {
  const Eigen::MatrixXcd u4 = haar_unitary(16, 104), u5 = haar_unitary(32, 105), u6 = haar_unitary(64, 106);
  TwoQubitBasisDecomposer::getInstance();
  std::vector<double> r65, r54, r6svd;
  for (auto _ : state) {
    const double t4 = seconds([&] { benchmark::DoNotOptimize(shannon(u4, 4)); });
    const double t5 = seconds([&] { benchmark::DoNotOptimize(shannon(u5, 5)); });
    const double t6 = seconds([&] { benchmark::DoNotOptimize(shannon(u6, 6)); });
    const double svd = seconds([&] { jacobi_svd(u6); });
    r65.push_back(t6 / t5);
    r54.push_back(t5 / t4);
    r6svd.push_back(t6 / svd);
  }
  state.counters["t6_over_t5"] = median(r65);
  state.counters["t5_over_t4"] = median(r54);
  state.counters["t6_over_svd64"] = median(r6svd);
}

void BM_IsometryRatios(benchmark::State& state) {
  const Eigen::MatrixXcd state5 = haar_unitary(32, 55).leftCols(1);
  const Eigen::MatrixXcd u4 = haar_unitary(16, 44);
  TwoQubitBasisDecomposer::getInstance();
  std::vector<double> state_ratio, unitary_ratio;
  for (auto _ : state) {
    const double ccd_state = seconds([&] { benchmark::DoNotOptimize(isometry_decomposition(state5, first_qubits(5), CCD)); });
    const double knill_state =
        seconds([&] { benchmark::DoNotOptimize(isometry_decomposition(state5, first_qubits(5), KNILL)); });
    const double ccd_unitary = seconds([&] { benchmark::DoNotOptimize(isometry_decomposition(u4, first_qubits(4), CCD)); });
    const double qsd_unitary = seconds([&] { benchmark::DoNotOptimize(shannon(u4, 4)); });
    state_ratio.push_back(ccd_state / knill_state);
    unitary_ratio.push_back(ccd_unitary / qsd_unitary);
  }
  state.counters["ccd_state5_over_knill"] = median(state_ratio);
  state.counters["ccd_unitary4_over_qsd"] = median(unitary_ratio);
}

BENCHMARK(BM_Shannon)->DenseRange(3, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JacobiSvd64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShannonRatios)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_IsometryRatios)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
