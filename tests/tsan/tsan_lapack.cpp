// The LAPACK-backed calls (a Hermitian decomposition with vectors, a
// spectral norm) on a team of four at a side of 512, built under
// ThreadSanitizer against LLVM's OpenMP runtime while OpenBLAS comes on
// GNU's: the first call loads it, with GNU's runtime, into the process.
// OpenBLAS's regions then run in LLVM's runtime, which the process finds
// first and which takes GNU's entry points; GNU's runtime stays loaded and
// idle. A second thread runs the library's own loops (a 10-qubit unitary's
// column blocks) meanwhile. Exits non-zero when an answer differs from the
// same call's on one thread, or is not a decomposition; the sanitizer
// reports races itself.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdio>
#include <random>
#include <thread>

#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/Unitary.h"
#include "Utils/internal/HermitianEigen.h"

namespace {

using namespace Korvo3;
using Complex = std::complex<double>;

struct Answers {
  Utils::HermitianEigen eigen;
  double norm = 0;
};

Answers compute(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& hermitian, double& seconds) {
  const auto started = std::chrono::steady_clock::now();
  const auto all = [](const Eigen::VectorXd& values) {
    std::vector<Eigen::Index> picked(size_t(values.size()));
    for (size_t k = 0; k < picked.size(); ++k) picked[k] = Eigen::Index(k);
    return picked;
  };
  Answers answers{Utils::hermitian_eigen(hermitian, all, "no convergence"),
                  RozudavInformation::Matrix<Complex>(a).L2().real()};
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return answers;
}

// The largest difference of `got` from `reference`, relative to the
// reference's largest eigenvalue and norm.
double gap(const Answers& got, const Answers& reference) {
  const Eigen::VectorXd& values = reference.eigen.values;
  return std::max((got.eigen.values - values).cwiseAbs().maxCoeff() / values.cwiseAbs().maxCoeff(),
                  std::abs(got.norm - reference.norm) / reference.norm);
}

double unitarity_defect(const QCircuit& circuit) {
  const Eigen::MatrixXcd u = RozudavInformation::Unitary(circuit).to_eigen();
  return (u.adjoint() * u - Eigen::MatrixXcd::Identity(u.rows(), u.cols())).norm();
}

}  // namespace

int main() {
  constexpr int kSide = 512;
  std::mt19937_64 engine(11);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd a(kSide, kSide);
  for (Eigen::Index k = 0; k < a.size(); ++k) a.data()[k] = {normal(engine), normal(engine)};
  const Eigen::MatrixXcd hermitian = (a + a.adjoint()) / 2;

  QCircuit circuit;
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  for (int layer = 0; layer < 4; ++layer) {
    for (size_t q = 0; q < 10; ++q) circuit << QGate(layer % 2 ? RX : RY, {q}, {angle(engine)});
    for (size_t q = layer % 2; q + 1 < 10; q += 2) circuit << QGate(CNOT, {q, q + 1}, {});
  }

  const int threads = omp_get_max_threads();
  double seconds_alone = 0, seconds_teamed = 0, seconds_again = 0;
  omp_set_num_threads(1);
  const Answers alone = compute(a, hermitian, seconds_alone);
  omp_set_num_threads(threads);

  std::atomic<bool> stop{false};
  double worst_defect = 0;
  int unitaries = 0;
  std::thread loops([&] {
    do {
      worst_defect = std::max(worst_defect, unitarity_defect(circuit));
      ++unitaries;
    } while (!stop.load());
  });
  // Twice: the first call on a team starts OpenBLAS's threads, the second
  // finds them.
  const Answers teamed = compute(a, hermitian, seconds_teamed);
  const Answers again = compute(a, hermitian, seconds_again);
  stop = true;
  loops.join();

  const Eigen::VectorXd& values = teamed.eigen.values;
  const Eigen::MatrixXcd& vectors = teamed.eigen.vectors;
  const double residual = (hermitian * vectors - vectors * values.asDiagonal()).norm() / values.cwiseAbs().maxCoeff();
  const double orthogonality = (vectors.adjoint() * vectors - Eigen::MatrixXcd::Identity(kSide, kSide)).norm();
  // Teams of other sizes may round the last bits apart.
  const double gap_from_one = std::max(gap(teamed, alone), gap(again, alone));
  std::printf("side %d, one thread %.1f s, up to %d threads %.1f s and %.1f s beside %d unitaries\n", kSide,
              seconds_alone, threads, seconds_teamed, seconds_again, unitaries);
  std::printf("|HV - VD| %.3g, |V^dagger V - I| %.3g, eigenvalues and norm %.3g from one thread's\n", residual,
              orthogonality, gap_from_one);
  std::printf("library loops: worst |U^dagger U - I| = %.3g\n", worst_defect);
  const bool right = residual < 1e-10 && orthogonality < 1e-10 && gap_from_one < 1e-12 && worst_defect < 1e-9;
  return right ? 0 : 1;
}
