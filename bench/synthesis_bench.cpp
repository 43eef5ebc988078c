// Two-qubit synthesis cost against the linear algebra it rests on.
//
// BM_Decompose:        TwoQubitBasisDecomposer::decompose on 1000 Haar-random
//                      4x4 unitaries (items/s counts calls).
// BM_EigenSolver4x4:   one ComplexEigenSolver (with eigenvectors) per matrix
//                      on the same 1000 matrices.
// BM_DecomposeRatio:   both in turn in every iteration, so drift of the shared
//                      machine affects both alike; "ratio" is the median of
//                      time(decompose) / time(eigen solve).
// BM_WeylOnly:         the Weyl decomposition alone on the same matrices, to
//                      see what the rest (ratings, layers, gates) costs.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <random>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

using namespace Korvo3;

namespace {

constexpr int kMatrices = 1000;

const std::vector<Eigen::MatrixXcd>& haar_unitaries() {
  static const std::vector<Eigen::MatrixXcd> list = [] {
    std::mt19937_64 engine(2026);
    std::normal_distribution<double> normal;
    std::vector<Eigen::MatrixXcd> out;
    for (int k = 0; k < kMatrices; ++k) {
      Eigen::Matrix4cd g;
      for (int i = 0; i < 16; ++i) g.data()[i] = std::complex<double>(normal(engine), normal(engine));
      Eigen::HouseholderQR<Eigen::Matrix4cd> qr(g);
      Eigen::Matrix4cd q = qr.householderQ();
      for (int i = 0; i < 4; ++i) q.col(i) *= qr.matrixQR()(i, i) / std::abs(qr.matrixQR()(i, i));
      out.emplace_back(q);
    }
    return out;
  }();
  return list;
}

void decompose_all() {
  const auto& decomposer = TwoQubitBasisDecomposer::getInstance();
  for (const auto& u : haar_unitaries()) benchmark::DoNotOptimize(decomposer.decompose(u, {0, 1}));
}

void eigen_solve_all() {
  Eigen::ComplexEigenSolver<Eigen::Matrix4cd> solver;
  for (const auto& u : haar_unitaries()) {
    solver.compute(Eigen::Matrix4cd(u));
    benchmark::DoNotOptimize(solver.eigenvectors().data());
  }
}

void BM_Decompose(benchmark::State& state) {
  haar_unitaries();
  TwoQubitBasisDecomposer::getInstance();
  for (auto _ : state) decompose_all();
  state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_EigenSolver4x4(benchmark::State& state) {
  haar_unitaries();
  for (auto _ : state) eigen_solve_all();
  state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_WeylOnly(benchmark::State& state) {
  haar_unitaries();
  for (auto _ : state)
    for (const auto& u : haar_unitaries()) benchmark::DoNotOptimize(TwoQubitWeylDecomposition(u, 1e-15).a);
  state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_DecomposeRatio(benchmark::State& state) {
  haar_unitaries();
  TwoQubitBasisDecomposer::getInstance();
  std::vector<double> ratios;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = clock::now();
    decompose_all();
    const auto middle = clock::now();
    eigen_solve_all();
    const auto end = clock::now();
    ratios.push_back(std::chrono::duration<double>(middle - start).count() /
                     std::chrono::duration<double>(end - middle).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

BENCHMARK(BM_Decompose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenSolver4x4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeylOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecomposeRatio)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
