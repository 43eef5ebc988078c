// Test helper for the Python suite: a program that links the library and
// computes on its teams, as a user's program does. Prints the team size
// OpenMP would give, then a 16-qubit state evolved through layers of RY and
// CNOT gates (every 4099th amplitude and the sum of the probabilities) and a
// 200 x 200 Eigen product: every line but the first is the same for every
// team size, so the output compares exactly across environments.

#include <omp.h>

#include <cstdio>

#include "Korvo3.h"

int main() {
  using namespace Korvo3;
  const size_t n = 16;
  QCircuit circuit;
  for (int layer = 0; layer < 2; ++layer) {
    for (size_t q = 0; q < n; ++q) circuit << create_gate("RY", {q}, {0.1 + 0.37 * double(q + layer)});
    for (size_t q = 0; q + 1 < n; ++q) circuit << create_gate("CNOT", {q, q + 1}, {});
  }
  CPUQVM<double> machine;
  machine.state().set_qubits_num(n);
  machine.state().init_state();
  machine.evolve(circuit);
  const std::vector<std::complex<double>>& amplitudes = machine.current_state();
  std::printf("threads %d\n", omp_get_max_threads());
  double total = 0;
  for (const std::complex<double>& a : amplitudes) total += std::norm(a);
  std::printf("probability %.17g\n", total);
  for (size_t i = 0; i < amplitudes.size(); i += 4099)
    std::printf("amplitude %zu %.17g %.17g\n", i, amplitudes[i].real(), amplitudes[i].imag());
  const Eigen::MatrixXd a = Eigen::MatrixXd::NullaryExpr(200, 200, [](Eigen::Index r, Eigen::Index c) {
    return double((r * 7 + c * 13) % 17) - 8.0;
  });
  const Eigen::MatrixXd product = a * a.transpose();
  std::printf("product %.17g %.17g\n", product.sum(), product(3, 5));
  return 0;
}
