// Built with the widest vector flags the compiler accepts while korvo_core is
// not: the library's objects must cross that border unharmed (Eigen members
// allocated on one side and freed on the other).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Korvo3.h"

using namespace Korvo3;

TEST(NativeFlags, ObjectsCrossTheLibraryBorder) {
  std::vector<QGate> gates;
  for (int i = 0; i < 50; ++i) {
    gates.push_back(create_gate("RX", {static_cast<size_t>(i % 3)}, {0.1 * i}));
    gates.push_back(create_gate("CNOT", {0, 1}, {}));
    Eigen::MatrixXcd swap_low_pair = Eigen::MatrixXcd::Identity(4, 4);
    swap_low_pair.row(2).swap(swap_low_pair.row(3));
    gates.push_back(QOracle({0, 2}, swap_low_pair));
  }
  std::vector<QGate> copies = gates;
  copies.erase(copies.begin(), copies.begin() + 10);
  gates.clear();

  QCircuit circuit;
  for (const QGate& gate : copies) circuit << gate;
  QCircuit daggered = circuit.dagger();
  QProg program(circuit);
  program << daggered;
  program << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1)) << QMeasure(Qubit(2), CBit(2));

  PauliOperator op({{"X0 Z1", 0.5}, {"Y2", 1.0}});
  PauliOperator copy = op * op + op;
  Hamiltonian hamiltonian(copy);
  NoiseModel model;
  model.add_rozudav_error(depolarizing_error(0.01), H, {0});
  NoiseModel model_copy = model;

  // Eigen arithmetic on this side over matrices the library allocated.
  const Eigen::MatrixXcd u = copies[2].matrix() * copies[5].matrix().adjoint();
  EXPECT_LT((u * u.adjoint() - Eigen::MatrixXcd::Identity(u.rows(), u.cols())).norm(), 1e-12);
  // Products large enough for Eigen's packed kernels, which load their blocks
  // on the widest vectors' boundary, on a unitary of three qubits the library
  // allocated.
  QCircuit three;
  three << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 2}, {}) << create_gate("RY", {1}, {0.3});
  const Eigen::MatrixXcd w = three.matrix();
  std::srand(11);
  const Eigen::MatrixXcd b = Eigen::MatrixXcd::Random(8, 8);
  Eigen::MatrixXcd by_sums = Eigen::MatrixXcd::Zero(8, 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l) by_sums(i, j) += w(i, k) * b(k, l) * std::conj(w(j, l));
  EXPECT_LT((w * b * w.adjoint() - by_sums).norm(), 1e-12 * by_sums.norm());

  // The circuit followed by its inverse is the identity: every shot reads 000.
  CPUQVM<double> machine;
  machine.run(program, 200, NoiseModel());
  const auto probabilities = machine.result().get_prob_dict({});
  ASSERT_EQ(probabilities.size(), 1u);
  EXPECT_NEAR(probabilities.begin()->second, 1.0, 1e-12);
  EXPECT_EQ(probabilities.begin()->first, "000");
}
