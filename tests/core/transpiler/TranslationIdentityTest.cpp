// The basis translation's routes against the plain road: each gate run
// through apply_chain on the table basic_search gives, one gate at a time.
// The routes must give the same gates in the same order, names, qubits,
// parameters (bit for bit) and dagger flags included.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "TranspilerTestSupport.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"

using namespace Korvo3;
using transpiler_test::expect_same_gates;
using transpiler_test::mixed_gates;

namespace {

// The plain road: oracles admitted, handle_control, one table for all
// kinds, apply_chain on each gate.
std::vector<QGate> plain_road(const BasicTranslationPass& pass, std::vector<QGate> gates,
                              const std::vector<GateType>& basic) {
  admit_oracles(gates);
  std::unordered_set<GateType> kinds;
  for (QGate& gate : gates) {
    pass.handle_control(gate);
    kinds.insert(gate.gate_type());
  }
  const TranslationTable table = pass.m_equivalence_library.basic_search(kinds, basic);
  std::vector<QGate> out;
  for (const QGate& gate : gates)
    for (QGate& made : apply_chain(table, gate)) out.push_back(std::move(made));
  return out;
}

const std::vector<std::vector<GateType>>& bases() {
  static const std::vector<std::vector<GateType>> table = {
      {CNOT, U3}, {CZ, RX, RZ}, {CZ, RZ, X1}, {CNOT, U1, U3}, {CZ, RPHI, RZ}};
  return table;
}

TranspilationParameter parameter(const std::vector<GateType>& basic) {
  return TranspilationParameter({}, "default", "default", "default", "default", "default", "default", 0, basic);
}

}  // namespace

// The pass on a graph, below and above the size where it used to cut the
// work into chunks, with and without oracles (whose chains run on gates and
// draw from the calling thread's engine).
TEST(TranslationIdentity, PassMatchesThePlainRoadGateForGate) {
  const BasicTranslationPass pass("default", 1);
  for (const auto& basic : bases()) {
    for (size_t count : {300u, 2500u}) {
      for (bool oracles : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "basis of " << basic.size() << " kinds starting " << basic[0]
                                          << ", " << count << " gates, oracles " << oracles);
        const std::vector<QGate> gates = mixed_gates(count, 7 + count, {.oracles = oracles});
        DAGQCircuit graph;
        for (const QGate& gate : gates) graph.append(gate);
        internal::reseed_random_generator(5);
        pass.operate(graph, parameter(basic));
        std::vector<GateType> with_fixed = basic;
        with_fixed.insert(with_fixed.end(), {Measure, BARRIER, ECHO, IDLE});
        internal::reseed_random_generator(5);
        expect_same_gates(graph.gate_list(), plain_road(pass, gates, with_fixed));
        // Numbered in output order, without edges, and the circuit the same gates.
        uint64_t index = 0;
        for (const DAGNode& node : graph.m_node_list) {
          EXPECT_EQ(node.index, index++);
          EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
        }
        EXPECT_EQ(graph.m_next_index, index);
        expect_same_gates(graph.circuit().gate_operations(), graph.gate_list());
      }
    }
  }
}

// The translation without merging (the device entry's at level 0) writes
// each gate once into the program: the same gates as the plain road.
TEST(TranslationIdentity, UnmergedTranslationMatchesThePlainRoadGateForGate) {
  const BasicTranslationPass pass("default", 1);
  for (const auto& basic : bases()) {
    for (bool oracles : {false, true}) {
      std::vector<QGate> gates = mixed_gates(3000, 11, {.oracles = oracles});
      const std::vector<QGate> input = gates;
      TranslationInputs in = prepare_translation(pass, gates);
      QProg prog;
      internal::reseed_random_generator(9);
      pass.merage_and_translation(gates, prog, in.kinds, in.max_qubit, in.heavy_count, 0, basic);
      std::vector<GateType> with_fixed = basic;
      with_fixed.insert(with_fixed.end(), {Measure, BARRIER, ECHO, IDLE});
      internal::reseed_random_generator(9);
      expect_same_gates(prog.gate_operations(), plain_road(pass, input, with_fixed));
    }
  }
}

// A gate a rule refuses, deep in a long graph: the pass raises and leaves
// the graph as it was.
TEST(TranslationIdentity, RefusedGateLeavesTheGraphWhole) {
  const BasicTranslationPass pass("default", 1);
  std::vector<QGate> gates = mixed_gates(3000, 3, {.oracles = false});
  QGate bare(RX, {4}, {});  // an RX without its angle
  gates.insert(gates.begin() + 2700, bare);
  DAGQCircuit graph;
  for (const QGate& gate : gates) graph.append(gate);
  EXPECT_THROW(pass.operate(graph, parameter({CNOT, U3})), std::invalid_argument);
  expect_same_gates(graph.gate_list(), gates);
  EXPECT_EQ(graph.get_num_gates(), gates.size());
}

// The same refusal on the unmerged translation into a program: nothing is
// written before the whole input has been checked.
TEST(TranslationIdentity, RefusedGateLeavesTheProgramEmpty) {
  const BasicTranslationPass pass("default", 1);
  for (const auto& basic : bases()) {
    SCOPED_TRACE(::testing::Message() << "basis of " << basic.size() << " kinds starting " << basic[0]);
    std::vector<QGate> gates = mixed_gates(3000, 17, {.oracles = false});
    gates.insert(gates.begin() + 2700, QGate(RY, {4}, {}));  // an RY without its angle
    TranslationInputs in = prepare_translation(pass, gates);
    QProg prog;
    EXPECT_THROW(pass.merage_and_translation(gates, prog, in.kinds, in.max_qubit, in.heavy_count, 0, basic),
                 std::invalid_argument);
    EXPECT_TRUE(prog.m_nodes.empty());
  }
}

// The consuming form of circuit(): the same gates, the graph left empty.
TEST(TranslationIdentity, TakenCircuitHoldsTheGraphsGates) {
  const std::vector<QGate> gates = mixed_gates(500, 13, {.oracles = false});
  DAGQCircuit graph;
  for (const QGate& gate : gates) graph.append(gate);
  const std::vector<QGate> copied = graph.circuit().gate_operations();
  const QCircuit taken = graph.take_circuit();
  expect_same_gates(taken.gate_operations(), copied);
  EXPECT_EQ(graph.get_num_gates(), 0u);
  EXPECT_TRUE(graph.circuit().m_nodes.empty());
}
