/*
 * Reduces collected nodes to a flat gate list, multiplies that list into one dense matrix and
 * measures how far two matrices lie apart.
 */
#include "BuilderTestSupport.h"

#include "core/circuits/CircuitTestSupport.h"

namespace compiler_test {

std::vector<Korvo3::QGate> flattened(const std::vector<Korvo3::CollectorNode>& nodes) {
  std::vector<Korvo3::QGate> gates;
  for (const auto& node : nodes) {
    if (const auto* gate = std::get_if<Korvo3::QGate>(&node)) gates.push_back(*gate);
    if (const auto* circuit = std::get_if<Korvo3::QCircuit>(&node))
      for (auto& g : circuit->gate_operations(false)) gates.push_back(g);
  }
  return gates;
}

Matrix operator_of(const std::vector<Korvo3::QGate>& gates, size_t n) {
  return circuit_test::operator_from_expanded(gates, n);
}

double distance_up_to_phase(const Matrix& actual, const Matrix& expected) {
  Eigen::Index row = 0, col = 0;
  // Dividing by the largest entry of the expected matrix keeps rounding noise small.
  expected.cwiseAbs().maxCoeff(&row, &col);
  const cd phase = actual(row, col) / expected(row, col);
  // A ratio whose modulus is not 1 is no phase, so a plain mismatch is reported.
  if (std::abs(std::abs(phase) - 1.0) > 1e-9) return 1.0;
  return (actual - phase * expected).norm();
}

}  // namespace compiler_test
