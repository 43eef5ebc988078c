// The matrix of a graph's circuit when the program measures: the measurements
// are left out, the same at every length (short circuits are applied gate by
// gate, long ones fused into blocks first).

#include <algorithm>

#include <gtest/gtest.h>

#include "core/transpiler/TranspilerTestSupport.h"

namespace {

using namespace transpiler_test;

TEST(MatrixOfMeasuredCircuit, LeavesTheMeasurementsOutAtEveryLength) {
  struct Case {
    size_t qubits, gates;
    uint64_t seed;
  };
  // 17 and 18 gates meet on either side of where long circuits start to be fused.
  const Case cases[] = {{3, 5, 11}, {3, 17, 12}, {3, 18, 13}, {3, 40, 14}, {6, 40, 15}, {6, 400, 16}};
  for (const Case& c : cases) {
    const std::vector<QGate> gates = random_gates(c.qubits, c.gates, c.seed, 4);
    std::vector<QGate> acting;
    for (const QGate& gate : gates)
      if (gate.gate_type() != Measure) acting.push_back(gate);
    ASSERT_LT(acting.size(), gates.size()) << c.gates << " gates: no measurement drawn";
    QProg prog;
    for (const QGate& gate : gates) {
      if (gate.gate_type() == Measure)
        prog << QMeasure(Qubit(gate.m_target_qubits[0]), CBit(size_t(gate.m_parameters[0])));
      else
        prog << gate;
    }
    DAGQCircuit graph;
    graph.from_qprog(prog, false, false);
    // The matrix spans every qubit the circuit names, the measured ones too.
    size_t n = 0;
    for (const QGate& gate : gates)
      for (size_t q : gate.qubits()) n = std::max(n, q + 1);
    const Matrix expected = operator_of(acting, n);
    const Matrix got = graph.circuit().matrix();
    ASSERT_EQ(got.rows(), expected.rows()) << c.gates << " gates";
    EXPECT_LT((got - expected).norm(), 1e-10) << c.qubits << " qubits, " << c.gates << " gates";
  }
}

}  // namespace
