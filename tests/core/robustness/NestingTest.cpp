// Deeply nested circuits and programs: walks cost time linear in the gates,
// nothing overflows the stack, and nesting past the limit is refused.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "reference/DenseReference.h"

using namespace Korvo3;
using Qubits = std::vector<size_t>;

namespace {

// Level k holds an RX gate and level k - 1, every third level daggered:
// the flattened order and adjoints are known in closed form.
QCircuit nested(size_t depth) {
  QCircuit inner;
  inner << QGate(RX, Qubits{0}, {0.001});
  for (size_t level = 1; level < depth; ++level) {
    QCircuit outer;
    outer << QGate(RX, Qubits{level % 2}, {0.001}) << std::move(inner);
    if (level % 3 == 0) outer.dagger_in_place();
    inner = std::move(outer);
  }
  return inner;
}

}  // namespace

TEST(Nesting, DeepCircuitsWalkInLinearTime) {
  const size_t depth = kMaxNesting;
  const QCircuit deep = nested(depth);
  EXPECT_EQ(deep.nesting(), depth - 1);
  const QCircuit copy(deep);
  EXPECT_EQ(copy.gate_operations().size(), depth);
  EXPECT_EQ(deep.qubits().size(), 2u);
  EXPECT_EQ(deep.depth(), depth / 2);
  const std::string text = deep.elvanir();
  EXPECT_EQ(text.rfind("QINIT 2\n", 0), 0u);

  // Same state as the flattened gates applied one by one.
  CPUQVM<double> walked;
  QProg two(2);
  walked.run(two, 1, NoiseModel());
  const auto state = walked.evolve(deep);
  CPUQVM<double> flat;
  flat.run(two, 1, NoiseModel());
  QCircuit gates;
  for (const QGate& gate : deep.gate_operations()) gates << gate;
  const auto expected = flat.evolve(gates);
  for (size_t i = 0; i < state.size(); ++i) EXPECT_LT(std::abs(state[i] - expected[i]), 1e-12);

  QCircuit remapped(deep);
  remapped.remap({5, 3});
  EXPECT_EQ(remapped.gate_operations().back().target_qubits().size(), 1u);
}

TEST(Nesting, PastTheLimitIsRefusedAndNothingChanges) {
  QCircuit deep = nested(kMaxNesting + 1);  // nests exactly to the limit
  QCircuit outer;
  outer << QGate(H, Qubits{0}, {});
  try {
    outer << deep;
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("10001 levels deep exceeds the limit of 10000"), std::string::npos) << e.what();
  }
  EXPECT_EQ(outer.gate_operations().size(), 1u);

  // A program holds the deepest circuit with a level of its own, and no
  // more: that program cannot be nested again.
  const QProg wrapper(deep);
  QProg program;
  try {
    program << wrapper;
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("10002 levels deep exceeds the limit of 10001"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(program.m_nodes.empty());
}

// Machines, fusion and the writer wrap a circuit in a program: a circuit
// nested exactly to the limit goes through all of them.
TEST(Nesting, ACircuitAtTheLimitRunsFusesAndIsWritten) {
  const QCircuit deep = nested(kMaxNesting + 1);
  ASSERT_EQ(deep.nesting(), kMaxNesting);
  const QProg program(deep);

  CPUQVM<double> machine;
  machine.run(program, 1, NoiseModel());
  const auto state = machine.current_state();
  CPUQVM<double> walked;
  QProg two(2);
  walked.run(two, 1, NoiseModel());
  const auto expected = walked.evolve(deep);
  ASSERT_EQ(state.size(), expected.size());
  for (size_t i = 0; i < state.size(); ++i) EXPECT_LT(std::abs(state[i] - expected[i]), 1e-12);

  QCircuit fused(deep);
  fused.fusion();
  QCircuit reference(deep);
  EXPECT_LT((fused.matrix() - reference.matrix()).norm(), 1e-10);

  EXPECT_EQ(QProg(program.elvanir(17), false).gate_operations().size(), kMaxNesting + 1);
}

TEST(Nesting, DeepProgramsFlattenInLinearTime) {
  QProg inner;
  inner << QGate(H, Qubits{0}, {});
  for (size_t level = 1; level < kMaxNesting; ++level) {
    QProg outer;
    outer << QGate(X, Qubits{1}, {}) << std::move(inner);
    inner = std::move(outer);
  }
  EXPECT_EQ(inner.gate_operations().size(), kMaxNesting);
  EXPECT_EQ(inner.flatten_operations().size(), kMaxNesting);
  EXPECT_EQ(inner.qubits_num(), 2u);
}
