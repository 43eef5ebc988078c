// The unitary of a random 10-qubit circuit, built under ThreadSanitizer: the
// column blocks run on several workers and must not race. Exits non-zero
// when the result is not unitary; the sanitizer reports races itself. A
// state read back into fresh and reused vectors checks the engine's copies,
// which grow the vector on one thread while the team copies.

#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "RozudavInformation/Unitary.h"

int main() {
  using namespace Korvo3;
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  QCircuit circuit;
  for (int layer = 0; layer < 6; ++layer) {
    for (size_t q = 0; q < 10; ++q) circuit << QGate(layer % 2 ? RX : RY, {q}, {angle(engine)});
    for (size_t q = layer % 2; q + 1 < 10; q += 2) circuit << QGate(CNOT, {q, q + 1}, {});
  }
  const Eigen::MatrixXcd u = RozudavInformation::Unitary(circuit).to_eigen();
  const double defect = (u.adjoint() * u - Eigen::MatrixXcd::Identity(u.rows(), u.cols())).norm();
  std::printf("10-qubit unitary %ldx%ld, |U^dagger U - I| = %.3g\n", long(u.rows()), long(u.cols()), defect);
  // The gate-by-gate form runs a fresh relabelled circuit through the same workers.
  std::vector<size_t> order;
  for (size_t q = 10; q-- > 0;) order.push_back(q);
  const Eigen::MatrixXcd by_gates =
      RozudavInformation::Unitary(order, circuit, RozudavInformation::State::Q2Q1Q0).to_eigen();
  const double difference = (by_gates - u).norm();
  std::printf("gate-by-gate form differs by %.3g\n", difference);

  // 2^20 amplitudes: 16 MiB in double precision, large enough for that path.
  std::vector<std::complex<double>> amplitudes(size_t{1} << 20);
  for (size_t i = 0; i < amplitudes.size(); ++i) amplitudes[i] = {double(i), -double(i)};
  QStateCPU<float> state;
  state.init_state(20, amplitudes);
  std::vector<std::complex<double>> reused(100);
  state.get_state_vector(reused);
  const bool copies_exact = state.get_state_vector() == amplitudes && reused == amplitudes;
  std::printf("state read-back %s\n", copies_exact ? "exact" : "WRONG");
  return defect < 1e-9 && difference < 1e-9 && copies_exact ? 0 : 1;
}
