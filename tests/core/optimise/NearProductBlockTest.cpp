// Two-qubit blocks that are products of one-qubit factors but for a small
// entangling part, exp(-i eps Z x Z / 2) between one-qubit layers, through
// every pass that replaces a block by its factors. Such a block is no
// product: each pass has to keep it within rounding, never within eps, and
// never take a wrong sign of a factor (which made a ZZ rotation of 1e-8 into
// a Z gate).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OptimiseTestSupport.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"

namespace {

using namespace Korvo3;
using namespace optimise_test;

// Layers of one-qubit gates around CNOT RZ(eps) CNOT; `turn` varies them so
// that each sub-block of the product leads in turn.
std::vector<QGate> near_product(double eps, int turn) {
  const double a = 0.4 * turn, b = 1.1 - 0.3 * turn;
  return {QGate(RY, {0}, {a}),  QGate(RX, {1}, {b}),        QGate(CNOT, {0, 1}, {}), QGate(RZ, {1}, {eps}),
          QGate(CNOT, {0, 1}, {}), QGate(RY, {1}, {a + b}), QGate(RZ, {0}, {b})};
}

struct Route {
  std::string name;
  std::function<std::vector<QGate>(const std::vector<QGate>&)> run;
};

std::vector<Route> routes() {
  return {
      {"resynthesis of cheaper blocks (levels 1, 2 after routing)",
       [](const std::vector<QGate>& gates) {
         DAGQCircuit graph = graph_of(gates);
         internal::resynthesise_cheaper_blocks(graph);
         return graph.gate_list();
       }},
      {"block collapsing (level 2)",
       [](const std::vector<QGate>& gates) {
         DAGQCircuit graph = graph_of(gates);
         OptimizationPass("post", 1).unitary_synthesis(graph);
         return graph.gate_list();
       }},
      {"is_tensor_product and its factors",
       [](const std::vector<QGate>& gates) {
         const Eigen::Matrix4cd U = operator_of(gates, 2);
         if (!is_tensor_product(U)) return gates;
         Eigen::Matrix2cd A, B;
         decomposeTensorProduct(U, A, B);
         return std::vector<QGate>{make_u4_gate(0, B), make_u4_gate(1, A)};
       }},
  };
}

}  // namespace

TEST(NearProductBlocks, EveryFactoringPassKeepsTheEntanglingPart) {
  for (const Route& route : routes())
    for (double eps : {1e-12, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 0.5})
      for (int turn = 0; turn < 6; ++turn) {
        const std::vector<QGate> gates = near_product(eps, turn);
        const double error = distance_up_to_phase(operator_of(route.run(gates), 2), operator_of(gates, 2));
        EXPECT_LE(error, 1e-9) << route.name << ", eps " << eps << ", turn " << turn;
      }
}
