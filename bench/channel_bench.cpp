// Channel conversions of a random 6-qubit channel (d = 64, 4 Kraus
// operators; every other representation is 4096 x 4096): Kraus -> SuperOp
// against the same number of dense Kronecker products summed, and
// SuperOp -> PTM against the two dense products B_n S B_n^dagger.
// Counter peak_rss_mib: the process's peak resident memory after the run.
//
// BM_Conversion/source/target/qubits: each of the twenty conversions between
// the five representations of a random channel of 4 Kraus operators at 4 and
// 5 qubits (codes 0 Kraus, 1 Choi, 2 SuperOp, 3 Chi, 4 PTM), the result made
// and dropped each iteration as a caller's would be; "ms" is the median
// iteration. Public headers only, so that bench/build_against.py builds it
// against an older tree: run both with --benchmark_filter=BM_Conversion.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <Eigen/QR>
#include <algorithm>
#include <chrono>
#include <complex>
#include <memory>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

#include "RozudavInformation/Chi.h"
#include "RozudavInformation/Choi.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/PTM.h"
#include "RozudavInformation/SuperOp.h"

namespace {

using namespace Korvo3::RozudavInformation;
using Dense = Eigen::MatrixXcd;
constexpr Eigen::Index kDim = 64;
constexpr int kQubits = 6;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

std::vector<Dense> random_kraus() {
  // Blocks of an isometry: a trace-preserving channel.
  const Dense g = Dense::Random(4 * kDim, kDim);
  const Dense v = Eigen::HouseholderQR<Dense>(g).householderQ() * Dense::Identity(4 * kDim, kDim);
  std::vector<Dense> ops;
  for (int k = 0; k < 4; ++k) ops.push_back(v.middleRows(k * kDim, kDim));
  return ops;
}

const std::vector<Dense>& operators() {
  static const std::vector<Dense> ops = random_kraus();
  return ops;
}

// Row k: the row-major flattening of the k-th Pauli product.
Dense pauli_basis() {
  const std::complex<double> i(0, 1);
  Dense paulis[4] = {Dense::Identity(2, 2), Dense(2, 2), Dense(2, 2), Dense(2, 2)};
  paulis[1] << 0, 1, 1, 0;
  paulis[2] << 0, -i, i, 0;
  paulis[3] << 1, 0, 0, -1;
  const Eigen::Index side = Eigen::Index(1) << (2 * kQubits);
  Dense basis(side, side);
  for (Eigen::Index k = 0; k < side; ++k) {
    Dense p = Dense::Identity(1, 1);
    for (int j = kQubits; j-- > 0;) p = Eigen::kroneckerProduct(p, paulis[(k >> (2 * j)) & 3]).eval();
    for (Eigen::Index r = 0; r < kDim; ++r)
      for (Eigen::Index c = 0; c < kDim; ++c) basis(k, r * kDim + c) = p(r, c);
  }
  return basis;
}

void BM_KrausToSuperOp(benchmark::State& state) {
  const Kraus kraus(operators());
  for (auto _ : state) {
    SuperOp superop(kraus);
    benchmark::DoNotOptimize(superop.dense().data());
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_SuperOpToPTM(benchmark::State& state) {
  const SuperOp superop{Kraus(operators())};
  for (auto _ : state) {
    PTM ptm(superop);
    benchmark::DoNotOptimize(ptm.dense().data());
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_DenseKroneckerSum(benchmark::State& state) {
  for (auto _ : state) {
    Dense sum = Dense::Zero(kDim * kDim, kDim * kDim);
    for (const Dense& a : operators()) sum += Eigen::kroneckerProduct(a.conjugate(), a);
    benchmark::DoNotOptimize(sum.data());
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_DenseBasisProducts(benchmark::State& state) {
  const Dense basis = pauli_basis();
  const SuperOp superop{Kraus(operators())};
  for (auto _ : state) {
    Dense half = basis * superop.dense();
    Dense ptm = half * basis.adjoint() / 64.0;
    benchmark::DoNotOptimize(ptm.data());
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

std::vector<Dense> random_kraus_of(Eigen::Index d) {
  std::srand(5);
  const Dense g = Dense::Random(4 * d, d);
  const Dense v = Eigen::HouseholderQR<Dense>(g).householderQ() * Dense::Identity(4 * d, d);
  std::vector<Dense> ops;
  for (int k = 0; k < 4; ++k) ops.push_back(v.middleRows(k * d, d));
  return ops;
}

std::unique_ptr<RozudavChannel> channel_as(int code, const Kraus& kraus) {
  switch (code) {
    case 0: return std::make_unique<Kraus>(kraus);
    case 1: return std::make_unique<Choi>(kraus);
    case 2: return std::make_unique<SuperOp>(kraus);
    case 3: return std::make_unique<Chi>(kraus);
    default: return std::make_unique<PTM>(kraus);
  }
}

void BM_Conversion(benchmark::State& state) {
  const int source = int(state.range(0)), target = int(state.range(1));
  const Kraus kraus(random_kraus_of(Eigen::Index(1) << state.range(2)));
  const std::unique_ptr<RozudavChannel> from = channel_as(source, kraus);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    switch (target) {
      case 0: benchmark::DoNotOptimize(Kraus(*from).get_input_dim()); break;
      case 1: benchmark::DoNotOptimize(Choi(*from).dense().data()); break;
      case 2: benchmark::DoNotOptimize(SuperOp(*from).dense().data()); break;
      case 3: benchmark::DoNotOptimize(Chi(*from).dense().data()); break;
      default: benchmark::DoNotOptimize(PTM(*from).dense().data()); break;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["ms"] = times[times.size() / 2] * 1e3;
}

void conversions(benchmark::internal::Benchmark* b) {
  for (int qubits : {4, 5})
    for (int source = 0; source < 5; ++source)
      for (int target = 0; target < 5; ++target)
        if (source != target) b->Args({source, target, qubits});
}

}  // namespace

BENCHMARK(BM_Conversion)->Apply(conversions)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_KrausToSuperOp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SuperOpToPTM)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DenseKroneckerSum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DenseBasisProducts)->Unit(benchmark::kMillisecond)->Iterations(1);
