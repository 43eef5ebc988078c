/*
 * Prints the matrices of several gates, then runs one GHZ circuit twice on the same CPU machine.
 * The first run samples a measured program over 1000 shots; the second takes the bare circuit with
 * zero shots to get the final state's probabilities. Each result is read before the machine runs
 * again.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "Korvo3.h"

namespace {

// One entry as "a+bi" with trailing zeros trimmed, exact zeros as "0".
std::string entry_text(std::complex<double> z) {
  // Rounding residue such as cos(pi/2), about 6e-17, becomes a plain 0, as does negative zero, so
  // the exact comparisons below can pick the one-part forms.
  auto clean = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
  const double re = clean(z.real()), im = clean(z.imag());
  if (im == 0) return fmt::format("{:.4g}", re);
  if (re == 0) return fmt::format("{:.4g}i", im);
  // The plus flag writes the imaginary part's sign either way, so 0.5 and -0.5 give "0.5-0.5i"
  // with no separator added.
  return fmt::format("{:.4g}{:+.4g}i", re, im);
}

void print_matrix(const std::string& title, const Eigen::MatrixXcd& m) {
  std::cout << title << " (" << m.rows() << "x" << m.cols() << ")\n";
  size_t width = 1;
  // A first pass over all entries finds the widest text, so the columns line up when the second
  // pass pads to it; storage order does not matter for a maximum.
  for (Eigen::Index k = 0; k < m.size(); ++k) width = std::max(width, entry_text(m.data()[k]).size());
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    std::cout << "  [";
    for (Eigen::Index c = 0; c < m.cols(); ++c) std::cout << fmt::format(" {:>{}}", entry_text(m(r, c)), width);
    std::cout << " ]\n";
  }
  std::cout << "\n";
}

}  // namespace

int main() {
  using namespace Korvo3;
  const double pi = std::acos(-1.0);

  print_matrix("H on qubit 0", create_gate("H", {0}, {}).matrix());
  print_matrix("CNOT on (0, 1), bare: control on the high bit", create_gate("CNOT", {0, 1}, {}).matrix(false));
  print_matrix("CNOT on (0, 1), expanded: qubit 0 is bit 0", create_gate("CNOT", {0, 1}, {}).matrix(true));
  print_matrix("RX(pi/2) on qubit 0", create_gate("RX", {0}, {pi / 2}).matrix());

  const QGate controlled_s = create_gate("S", {2}, {}).control(0).dagger();
  print_matrix("S-dagger on qubit 2 controlled by qubit 0, expanded over qubits (0, 2)", controlled_s.matrix(true));

  const QGate toffoli = create_gate("TOFFOLI", {0, 1, 2}, {});
  print_matrix("TOFFOLI(0, 1 -> 2), expanded", toffoli.matrix(true));

  // A three-qubit GHZ program, measured into classical bits 0..2.
  QCircuit ghz;
  ghz << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {}) << create_gate("CNOT", {1, 2}, {});
  QProg program(ghz);
  for (size_t q = 0; q < 3; ++q) program << QMeasure(Qubit(q), CBit(q));
  std::cout << "GHZ program as ElvanIR:\n" << program.elvanir() << "\n";

  CPUQVM<double> machine;
  machine.run(program, 1000, NoiseModel());
  std::cout << "1000 shots on the CPU state-vector machine:\n";
  for (const auto& [key, probability] : machine.result().get_prob_dict({}))
    std::cout << fmt::format("  {}  {:.3f}\n", key, probability);

  // The measurements were appended to program, so a new program is built from the circuit alone,
  // and the qubits to report are named explicitly.
  machine.run(QProg(ghz), 0, NoiseModel());
  std::cout << "Exact probabilities of the final state:\n";
  for (const auto& [key, probability] : machine.result().get_prob_dict({0, 1, 2}))
    if (probability > 1e-12) std::cout << fmt::format("  {}  {:.3f}\n", key, probability);
  return 0;
}
