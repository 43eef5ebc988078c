/*
 * Fixes by small worked examples how operations are grouped into layers, how depth and gate counts
 * are taken, and how options decide which nested circuits and programs are opened. Operations that
 * share a qubit keep their order and fall in different layers, while one on free qubits moves to
 * the earliest layer open to it. Layers are compared either as indices into the operation list or,
 * through kinds, as short names. The expansion tests pass a map from node name to a value that
 * selects how far the node is opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/RozudavCircuit/OperationHandler.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"

using namespace Korvo3;

namespace {

using Layers = std::vector<std::vector<size_t>>;

// Kind names of the operations of each layer, for compact comparisons.
std::vector<std::vector<std::string>> kinds(const std::vector<std::vector<QProgOperation>>& layers) {
  std::vector<std::vector<std::string>> result;
  for (const auto& layer : layers) {
    std::vector<std::string> names;
    for (const auto& operation : layer) {
      // A trailing * marks a daggered gate. Whatever is not a gate, measurement or circuit falls
      // through to "program" without its type being checked.
      if (const auto* gate = std::get_if<QGate>(&operation))
        names.push_back(gate->name() + (gate->is_dagger() ? "*" : ""));
      else if (std::holds_alternative<QMeasure>(operation))
        names.push_back("M");
      else if (const auto* circuit = std::get_if<QCircuit>(&operation))
        names.push_back("circuit:" + circuit->m_name);
      else
        names.push_back("program");
    }
    result.push_back(names);
  }
  return result;
}

}  // namespace

TEST(LayeringRule, WorkedExamples) {
  struct Case {
    Layers ops;
    Layers layers;
  };
  // Expected layers hold positions in ops, not qubits. In the first case entries 0 and 1 use
  // separate qubits and share a layer, entry 2 needs both and comes next, and entry 3 waits for
  // entry 2 on qubit 0. An entry with no qubits gets no layer, so {{}, {3}, {}} yields only
  // position 1.
  const std::vector<Case> cases = {
      {{{0}, {1}, {0, 1}, {0}}, {{0, 1}, {2}, {3}}},
      {{{0}, {0, 1}, {1}}, {{0}, {1}, {2}}},
      {{{2}, {0, 1}, {2}}, {{0, 1}, {2}}},
      {{}, {}},
      {{{}, {3}, {}}, {{1}}},
      // A blocked entry still blocks later entries on its qubits.
      {{{0}, {0, 1}, {1}, {2}}, {{0, 3}, {1}, {2}}},
      // Indices far apart need no table of that size.
      {{{1000000000}, {0}, {1000000000, 0}}, {{0, 1}, {2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::seperate_into_different_layers(c.ops), c.layers);
}

TEST(CircuitAnalyses, EmptyCircuit) {
  QCircuit c;
  EXPECT_EQ(c.depth(), 0u);
  EXPECT_TRUE(c.count_ops().empty());
  EXPECT_TRUE(c.get_qubits_of_gates().empty());
  EXPECT_TRUE(c.layers_of_gate().empty());
  EXPECT_TRUE(c.layers_of_operation({}).empty());
}

TEST(CircuitAnalyses, Depth) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(X, {2}, {});
  // H and CNOT share qubit 0 and make two layers; X on qubit 2 fits beside them.
  EXPECT_EQ(c.depth(), 2u);
  // With true the single-qubit gates are left out, so only CNOT counts.
  EXPECT_EQ(c.depth(true), 1u);
  QCircuit wide;
  wide << QGate(X, {0}, {}) << QGate(X, {1}, {0}, {}) << QGate(X, {2}, {1}, {}) << QGate(H, {7}, {});
  // Controls occupy their qubits like targets: the three X gates chain through qubits 0 and 1, and
  // H on qubit 7 adds nothing.
  EXPECT_EQ(wide.depth(), 3u);
}

TEST(CircuitAnalyses, LayersOfGate) {
  QCircuit c;
  c << QGate(X, {0}, {}) << QGate(X, {1}, {}) << QGate(CZ, {0, 1}, {}) << QGate(X, {0}, {});
  EXPECT_EQ(c.layers_of_gate(), (Layers{{0, 1}, {2}, {3}}));
  c << QGate(X, {2}, {});
  // The gate appended last still lands in the first layer, because nothing before it uses qubit 2.
  EXPECT_EQ(c.layers_of_gate(), (Layers{{0, 1, 4}, {2}, {3}}));

  QCircuit waiting;
  waiting << QGate(X, {0}, {}) << QGate(CZ, {0, 1}, {}) << QGate(X, {1}, {});
  // Qubit 1 is idle in the first layer, yet gate 2 may not overtake the CZ that precedes it on
  // that qubit.
  EXPECT_EQ(waiting.layers_of_gate(), (Layers{{0}, {1}, {2}}));
}

TEST(CircuitAnalyses, QubitsOfGatesAndSeparatedLayers) {
  QCircuit c;
  c << QGate(H, {3}, {}) << QGate(X, {1}, {2}, {}) << QGate(SWAP, {4, 5}, {}) << QGate(CZ, {3, 1}, {});
  // Targets are listed before controls, and the gate's own order is kept: {3, 1} is not sorted.
  EXPECT_EQ(c.get_qubits_of_gates(), (Layers{{3}, {1, 2}, {4, 5}, {3, 1}}));
  const auto separated = c.layer_of_gate_with_single_double_gates_seperated();
  ASSERT_EQ(separated.size(), 2u);
  // Each pair holds the single-qubit gates of a layer first and the two-qubit gates second. An X
  // with one control counts as two-qubit.
  EXPECT_EQ(separated[0].first, (std::vector<size_t>{0}));
  EXPECT_EQ(separated[0].second, (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(separated[1].first.empty());
  EXPECT_EQ(separated[1].second, (std::vector<size_t>{3}));

  // Two controls and a target make three qubits, which all three calls below must refuse.
  c << QGate(X, {0}, {1, 2}, {});
  // The unary plus turns each lambda into a function pointer, giving the list the single element
  // type the loop needs.
  for (auto call : {+[](const QCircuit& k) { k.get_qubits_of_gates(); }, +[](const QCircuit& k) { k.layers_of_gate(); },
                    +[](const QCircuit& k) { k.layer_of_gate_with_single_double_gates_seperated(); }}) {
    try {
      call(c);
      // Reached only if the call did not throw; it records a failure and returns from the test.
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
    }
  }
}

TEST(CircuitAnalyses, CountOps) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(H, {1}, {}) << QGate(CNOT, {0, 1}, {});
  EXPECT_EQ(c.count_ops(), (std::unordered_map<std::string, int32_t>{{"H", 2}, {"CNOT", 1}}));
  c.control_in_place({5});
  // Each added control puts a C before the name, so CNOT is counted as CCNOT.
  EXPECT_EQ(c.count_ops(), (std::unordered_map<std::string, int32_t>{{"CH", 2}, {"CCNOT", 1}}));
  // With true only two-qubit gates count: CH stays, while CCNOT spans three qubits and drops out.
  EXPECT_EQ(c.count_ops(true), (std::unordered_map<std::string, int32_t>{{"CH", 2}}));
}

TEST(CircuitAnalyses, LayersOfOperationResolveRecords) {
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(X, {0}, {}) << QGate(Y, {0}, {});
  EXPECT_EQ(kinds(c.layers_of_operation({})), (std::vector<std::vector<std::string>>{{"H"}, {"X"}, {"Y"}}));
  // A dagger on the circuit reverses the gate order and flags each gate; the second one below
  // cancels both effects.
  c.dagger_in_place();
  EXPECT_EQ(kinds(c.layers_of_operation({})), (std::vector<std::vector<std::string>>{{"Y*"}, {"X*"}, {"H*"}}));
  c.dagger_in_place();
  EXPECT_EQ(kinds(c.layers_of_operation({})), (std::vector<std::vector<std::string>>{{"H"}, {"X"}, {"Y"}}));
  c.control_in_place({1});
  for (const auto& layer : c.layers_of_operation({}))
    EXPECT_EQ(std::get<QGate>(layer[0]).control_qubits(), (std::vector<size_t>{1}));
}

TEST(Expansion, OptionsDecideWhatStaysWhole) {
  QCircuit inner;
  inner << QGate(H, {1}, {}) << QGate(X, {2}, {});
  QProg program;
  program << QGate(Z, {0}, {}) << inner << Karus({0}, {}) << QMeasure(Qubit(0), CBit(0));

  const auto all = OperationHandler::expand_circuit(program.m_nodes, {{"all", 1}});
  // Z, H, X and the measurement remain; the Karus node is dropped.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<QGate>(all[1]));
  EXPECT_TRUE(std::holds_alternative<QMeasure>(all[3]));

  const auto none = OperationHandler::expand_circuit(program.m_nodes, {});
  // Without options inner counts as one operation beside Z and the measurement.
  ASSERT_EQ(none.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<QCircuit>(none[1]));
  // Value 0 acts like a missing entry, so inner stays whole.
  EXPECT_EQ(OperationHandler::expand_circuit(program.m_nodes, {{"all", 0}, {inner.m_name, 0}}).size(), 3u);
  // Values 1 and 2 agree here because inner holds nothing but gates; they differ once nodes are
  // nested.
  EXPECT_EQ(OperationHandler::expand_circuit(program.m_nodes, {{inner.m_name, 1}}).size(), 4u);
  EXPECT_EQ(OperationHandler::expand_circuit(program.m_nodes, {{inner.m_name, 2}}).size(), 4u);
  EXPECT_TRUE(OperationHandler::expand_circuit(std::vector<QProgNode>{}, {{"all", 1}}).empty());
}

TEST(Expansion, NamedProgramsAndNestedOptions) {
  QCircuit leaf;
  leaf << QGate(H, {0}, {}) << QGate(H, {1}, {});
  QCircuit middle;
  middle << leaf << QGate(X, {2}, {});
  QProg nested;
  nested << middle << QMeasure(Qubit(2), CBit(1));
  QProg top;
  top << nested;

  EXPECT_EQ(OperationHandler::expand_circuit(top.m_nodes, {}).size(), 1u);
  // Gates only: the measurement of the nested program is dropped.
  EXPECT_EQ(OperationHandler::expand_circuit(top.m_nodes, {{nested.m_name, 1}}).size(), 3u);
  // Its own nodes: the circuit stays whole, the measurement stays.
  const auto nodes = OperationHandler::expand_circuit(top.m_nodes, {{nested.m_name, 2}});
  // These are middle and the measurement, whereas value 1 above went down through leaf to H, H and
  // X.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<QCircuit>(nodes[0]));
  const auto deeper = OperationHandler::expand_circuit(top.m_nodes, {{nested.m_name, 2}, {middle.m_name, 2}});
  // Opening middle as well gives leaf, X and the measurement; leaf has no entry of its own and
  // stays whole.
  ASSERT_EQ(deeper.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<QCircuit>(deeper[0]));
  EXPECT_TRUE(std::holds_alternative<QGate>(deeper[1]));
}

TEST(Expansion, GateCollection) {
  QProg nested;
  nested << QGate(CNOT, {0, 1}, {}) << QMeasure(Qubit(0), CBit(0)) << QGate(H, {0}, {});
  QProg program;
  program << QGate(CNOT, {1, 2}, {}) << QGate(H, {1}, {}) << nested << Karus({1}, {});
  const auto two = OperationHandler::gate_operations(program.m_nodes, true);
  // With true just the two CNOTs are kept, the outer one before the one from the nested program.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].target_qubits(), (std::vector<size_t>{1, 2}));
  // Both CNOTs and both H gates; the measurement and the Karus node are not gates.
  EXPECT_EQ(OperationHandler::gate_operations(program.m_nodes, false).size(), 4u);
  EXPECT_TRUE(OperationHandler::gate_operations(std::vector<QCircuitNode>{}, false).empty());
}

TEST(ProgramLayers, MeasurementsAndCircuitsTakeTheirQubits) {
  QCircuit inner;
  inner << QGate(H, {1}, {});
  inner.control_in_place({2});
  QProg program;
  program << QGate(X, {0}, {}) << inner << QMeasure(Qubit(0), CBit(0)) << QGate(Z, {2}, {});
  const auto layers = kinds(program.layers_of_operation({}));
  // The unopened circuit occupies its control qubit 2 as well as qubit 1, so Z has to wait for it.
  EXPECT_EQ(layers, (std::vector<std::vector<std::string>>{{"X", "circuit:" + inner.m_name}, {"M", "Z"}}));
  const auto flat = kinds(program.layers_of_operation({{"all", 1}}));
  // The opened H still carries control 2 and holds Z back, though name() shows no C prefix as
  // count_ops does.
  EXPECT_EQ(flat, (std::vector<std::vector<std::string>>{{"X", "H"}, {"M", "Z"}}));
}
