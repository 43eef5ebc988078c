// Where Eigen's solvers are as fast as LAPACK's stages: one call of each
// route on a random matrix of each side, one thread against one (run with
// OMP_NUM_THREADS=1; the stages' teams are one thread at these sides anyway).
//
//   HermitianValues/<route>/<side>    eigenvalues only (DensityMatrix.is_valid, Matrix.L2)
//   HermitianVectors/<route>/<side>   every eigenvector (Kraus from a Hermitian Choi matrix)
//   Svd/<route>/<side>                every singular vector (Kraus from a Choi matrix that is not Hermitian)
//
// route: eigen (Eigen's SelfAdjointEigenSolver, BDCSVD) or stages (the
// library's LAPACK stages).
//
// Measured on the 8-core machine shared with six other builds (load 35-40),
// OMP_NUM_THREADS=1, --benchmark_repetitions=9 --benchmark_min_time=0.05,
// medians (us), eigen / stages:
//
//   side                  2          4          8         16          32          64
//   values        0.70/1.22  2.30/3.09  7.94/9.23  34.2/29.3   170/116     880/516
//   vectors       0.79/5.54  2.94/10.3  13.1/18.4  58.3/71.9   297/258    1846/1793
//   svd           1.12/3.53  9.20/6.93  74.2/19.8   128/69.1   682/326    4110/1809
//
// (a first run of 5 repetitions gave the same picture.) Eigen's self-adjoint
// solver is within a fifth of the stages up to 16 and a third or more slower
// from 32 on (values); BDCSVD is within a third up to 4 and three to four
// times slower from 8 on (below 16 it runs a two-sided Jacobi). So the
// library takes Eigen for Hermitian sides up to 16 (kEigenHermitianSide) and
// singular value sides up to 4 (kEigenSvdSide).

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <random>
#include <vector>

#include "Utils/internal/HermitianEigen.h"
#include "Utils/internal/SvdStages.h"

namespace {

Eigen::MatrixXcd random_matrix(Eigen::Index side, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd m(side, side);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = {normal(engine), normal(engine)};
  return m;
}

Eigen::MatrixXcd random_hermitian(Eigen::Index side) {
  const Eigen::MatrixXcd m = random_matrix(side, 7);
  return (m + m.adjoint()) / 2.0;
}

const char* const kFailure = "did not converge";

std::vector<Eigen::Index> every(const Eigen::VectorXd& values) {
  std::vector<Eigen::Index> all(size_t(values.size()));
  for (Eigen::Index k = 0; k < values.size(); ++k) all[size_t(k)] = k;
  return all;
}

template <bool kEigen>
void HermitianValues(benchmark::State& state) {
  const Eigen::MatrixXcd m = random_hermitian(state.range(0));
  for (auto _ : state) {
    const auto solved = kEigen ? Utils::eigen_hermitian_eigen(m, nullptr, kFailure)
                               : Utils::staged_hermitian_eigen(m, nullptr, kFailure);
    benchmark::DoNotOptimize(solved.values.data());
  }
}

template <bool kEigen>
void HermitianVectors(benchmark::State& state) {
  const Eigen::MatrixXcd m = random_hermitian(state.range(0));
  for (auto _ : state) {
    const auto solved =
        kEigen ? Utils::eigen_hermitian_eigen(m, every, kFailure) : Utils::staged_hermitian_eigen(m, every, kFailure);
    benchmark::DoNotOptimize(solved.vectors.data());
  }
}

template <bool kEigen>
void Svd(benchmark::State& state) {
  const Eigen::MatrixXcd m = random_matrix(state.range(0), 11);
  for (auto _ : state) {
    const auto svd = kEigen ? Utils::eigen_singular_value_decomposition(m, kFailure)
                            : Utils::staged_singular_value_decomposition(m, kFailure);
    benchmark::DoNotOptimize(svd.left.data());
  }
}

void sides(benchmark::internal::Benchmark* b) {
  for (int side = 2; side <= 128; side *= 2) b->Arg(side);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK_TEMPLATE(HermitianValues, true)->Name("HermitianValues/eigen")->Apply(sides);
BENCHMARK_TEMPLATE(HermitianValues, false)->Name("HermitianValues/stages")->Apply(sides);
BENCHMARK_TEMPLATE(HermitianVectors, true)->Name("HermitianVectors/eigen")->Apply(sides);
BENCHMARK_TEMPLATE(HermitianVectors, false)->Name("HermitianVectors/stages")->Apply(sides);
BENCHMARK_TEMPLATE(Svd, true)->Name("Svd/eigen")->Apply(sides);
BENCHMARK_TEMPLATE(Svd, false)->Name("Svd/stages")->Apply(sides);
