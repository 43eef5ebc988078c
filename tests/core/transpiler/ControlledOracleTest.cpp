// A controlled circuit holding an oracle and a named one-qubit gate goes
// through every decomposition and transpilation route into gates of named
// kinds only (a controlled RY stays an RY with a control), which the CPU
// engine runs to the state the input reaches.

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/GateType.h"
#include "core/transpiler/OracleRouteSupport.h"

namespace {

using namespace transpiler_test;

struct Case {
  size_t targets;
  std::vector<size_t> controls;
};

// Targets k, k-1, ..., 1 (listed high first), controls around them.
QProg controlled_oracle_program(const Case& c, uint64_t seed) {
  std::vector<size_t> targets;
  for (size_t q = c.targets; q >= 1; --q) targets.push_back(q);
  QCircuit inner;
  inner << QOracle(targets, reference::random_unitary(Eigen::Index(1) << c.targets, seed))
        << create_gate("RY", {targets.front()}, {0.7});
  QCircuit outer;
  for (size_t q : c.controls) outer << create_gate("H", {q}, {});
  outer << inner.control(c.controls);
  return QProg(outer);
}

size_t width_of(const Case& c) {
  size_t top = c.targets;
  for (size_t q : c.controls) top = std::max(top, q);
  return top + 1;
}

TEST(ControlledOracle, EveryRouteEmitsNamedKindsThatReachTheInputsState) {
  const std::vector<Case> cases = {{1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}, {5, {0}},
                                   {1, {0, 2}}, {2, {0, 3}}, {3, {0, 4}}, {4, {0, 5}}, {5, {0, 6}}};
  uint64_t seed = 300;
  for (const Case& c : cases) {
    const QProg prog = controlled_oracle_program(c, ++seed);
    const reference::Vector initial = reference::random_state(width_of(c), ++seed);
    const reference::Vector expected = evolved(gates_of(prog), initial);
    for (const OracleRoute& route : oracle_routes()) {
      SCOPED_TRACE(testing::Message() << c.targets << " targets, " << c.controls.size() << " controls, "
                                      << route.name);
      const std::vector<QGate> gates = route.run(prog);
      for (const QGate& gate : gates)
        EXPECT_TRUE(gate_type_names.count(gate.gate_type())) << gate.name() << " of kind " << gate.gate_type();
      EXPECT_LT(phase_free_gap(evolved(gates, initial), expected), 1e-9);
    }
  }
}

}  // namespace
