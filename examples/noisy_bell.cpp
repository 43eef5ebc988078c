// The noisy Bell pair of docs/cpp.md: measured 10000 times under a small noise model.
#include <iostream>

#include "Korvo3.h"

int main() {
  using namespace Korvo3;

  QCircuit bell;
  bell << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {});

  QProg program(bell);
  program << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));

  NoiseModel noise;
  noise.add_rozudav_error(depolarizing_error(0.01), H, {0});
  noise.add_read_out_error({{0.97, 0.03}, {0.05, 0.95}}, 1);

  CPUQVM<double> machine;
  machine.run(program, 10000, noise);
  for (const auto& [outcome, probability] : machine.result().get_prob_dict({}))
    std::cout << outcome << " " << probability << "\n";
  return 0;
}
