/*
 * Checks how a collector turns a stream of add calls into program nodes. Totals are set first,
 * because the add calls compare their indices with them. Accepted calls append to the innermost
 * open block, and closing a block folds its nodes into one circuit in the list around it. Refused
 * calls are matched by their error text, and several tests then check that the list has not grown.
 * One test multiplies the collected gates into a matrix and compares it with a product built by
 * hand.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace compiler_test;
using KorvoCompiler::QProgNodeCollector;
using Korvo3::QCircuit;
using Korvo3::QGate;
using Korvo3::QMeasure;

// As a gate index this value is dropped, while a barrier refuses it like an index beyond the
// total.
const uint64_t kAllOnes = ~uint64_t{0};

// The size check does not stop the test. An empty list then throws from at(0), and a first node
// that is a circuit or a measurement throws from std::get.
QGate only_gate(QProgNodeCollector& c) {
  EXPECT_EQ(c.get_nodes().size(), 1u);
  return std::get<QGate>(c.get_nodes().at(0));
}

TEST(Collector, StartsWithOneEmptyRootAnd136Names) {
  QProgNodeCollector c(std::make_shared<CompilerParser::DebugCallTree>("label"));
  EXPECT_EQ(c.m_blocks.size(), 1u);
  EXPECT_TRUE(c.get_nodes().empty());
  EXPECT_EQ(c.get_qubits_size(), 0u);
  EXPECT_EQ(c.get_cbits_size(), 0u);
  EXPECT_EQ(c.m_gate_creators.size(), 136u);
  EXPECT_EQ(c.m_supported_gates.size(), 136u);
  // A later total replaces the earlier one: 4 followed by 5 gives 5, not 9.
  c.set_qbit_total(4);
  c.set_qbit_total(5);
  c.set_cbit_total(2);
  EXPECT_EQ(c.get_qubits_size(), 5u);
  EXPECT_EQ(c.get_cbits_size(), 2u);
}

TEST(Collector, QubitIndicesAreCheckedAgainstTheTotal) {
  QProgNodeCollector c;
  c.set_qbit_total(3);
  c.add_qgate("H", {2}, {});
  EXPECT_EQ(only_gate(c).target_qubits(), (std::vector<size_t>{2}));
  // With a total of 3 the valid indices are 0 to 2, so 3 is the first one refused.
  reference::expect_error<std::runtime_error>([&] { c.add_qgate("H", {3}, {}); }, "too little qubits is allocated");
  reference::expect_error<std::runtime_error>([&] { c.add_qgate("CNOT", {0, 3}, {}); },
                                              "too little qubits is allocated");
  // Neither refused call has left a node, so the H from above is still alone.
  EXPECT_EQ(c.get_nodes().size(), 1u);
  // The all-ones index is left out and the rest passed on.
  c.add_qgate("CNOT", {kAllOnes, 0, 1}, {});
  EXPECT_EQ(std::get<QGate>(c.get_nodes().back()).target_qubits(), (std::vector<size_t>{0, 1}));
  QProgNodeCollector empty;
  reference::expect_error<std::runtime_error>([&] { empty.add_qgate("H", {0}, {}); },
                                              "too little qubits is allocated");
}

TEST(Collector, UnsupportedNamesAndCreationFailures) {
  QProgNodeCollector c;
  c.set_qbit_total(3);
  // Names are matched by exact case: cnot is known, Cnot is not. BARRIER is refused here too,
  // since barriers are added through their own methods.
  for (const char* name : {"Cnot", "ISWAPTHETA", "BARRIER", "barrier", "Cx", "Toffoli", "rphi", ""})
    reference::expect_error<std::runtime_error>(
        [&] { c.add_qgate(name, {0}, {}); },
        std::string("BuildQProg | QProgNodeCollector | add_qgate |") + name + " is not supported by QGate. exit.\n");
  // Qubit 0 is both a control and the target. The inner error text follows the prefix directly,
  // with no separator between them.
  EXPECT_EQ(reference::error_text([&] { c.add_qgate("TOFFOLI", {0, 1, 0}, {}); }),
            "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgateYou have set same control and target "
            "qubit 0");
  // A composite failing half way leaves nothing behind.
  EXPECT_EQ(reference::error_text([&] { c.add_qgate("CCZ", {0, 1, 0}, {}); }),
            "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgateYou have set same control and target "
            "qubit 0");
  EXPECT_EQ(reference::error_text([&] { c.add_qgate("RX", {0}, {}); }),
            "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgatecreate_gate: gate RX needs 1 "
            "parameter(s), got 0");
  EXPECT_TRUE(c.get_nodes().empty());
  EXPECT_TRUE(c.is_supported("cnot"));
  EXPECT_FALSE(c.is_supported("Cnot"));
}

TEST(Collector, NativeEdgeCases) {
  QProgNodeCollector c;
  c.set_qbit_total(3);
  // Surplus operands are ignored: H keeps qubit 0 and drops qubit 1.
  c.add_qgate("H", {0, 1}, {});
  // SDG becomes a P gate of angle -pi/2, and the 1.0 passed with it has no effect.
  c.add_qgate("SDG", {1}, {1.0});
  // The fraction of an IDLE parameter is cut off, not rounded: 2.7 is stored as 2.0.
  c.add_qgate("IDLE", {2}, {2.7});
  // The first two qubits become controls of an X on the third, so target_qubits() holds just qubit
  // 2.
  c.add_qgate("CCX", {0, 1, 2}, {});
  const auto& nodes = c.get_nodes();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(std::get<QGate>(nodes[0]).qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(std::get<QGate>(nodes[1]).gate_type(), Korvo3::P);
  EXPECT_EQ(std::get<QGate>(nodes[1]).parameters(), (std::vector<double>{-1.5707963267948966}));
  EXPECT_EQ(std::get<QGate>(nodes[2]).parameters(), (std::vector<double>{2.0}));
  EXPECT_EQ(std::get<QGate>(nodes[3]).gate_type(), Korvo3::X);
  EXPECT_EQ(std::get<QGate>(nodes[3]).control_qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(std::get<QGate>(nodes[3]).target_qubits(), (std::vector<size_t>{2}));
}

TEST(Collector, MeasurementsCheckBothIndices) {
  QProgNodeCollector c;
  c.set_qbit_total(2);
  c.set_cbit_total(2);
  c.add_measure_literal(1, 0);
  const auto& m = std::get<QMeasure>(c.get_nodes().at(0));
  EXPECT_EQ(m.get_qubit(), 1u);
  EXPECT_EQ(m.get_cbit().m_index, 0u);
  EXPECT_EQ(m.get_cbit().m_reserved, 0u);
  // Qubit 0 is valid, so this failure comes from the bit index; the next call swaps the roles.
  // Both totals are 2, which makes index 2 the first one out of range.
  reference::expect_error<std::runtime_error>([&] { c.add_measure_literal(0, 2); },
                                              "add_measure_literal too little cbits is allocated");
  reference::expect_error<std::runtime_error>([&] { c.add_measure_literal(2, 0); }, "too little qubits is allocated");
  EXPECT_EQ(c.get_nodes().size(), 1u);
}

TEST(Collector, BarriersAndReset) {
  QProgNodeCollector c;
  // No qubit total is set yet, so the barrier covers nothing, but a node is added all the same.
  c.add_barrier_all_qbit();
  EXPECT_TRUE(only_gate(c).qubits().empty());
  EXPECT_EQ(only_gate(c).gate_type(), Korvo3::BARRIER);
  c.set_qbit_total(3);
  c.add_barrier_all_qbit();
  // The listed order and the repeated 2 are kept; nothing is sorted or merged.
  c.add_barrier_literal({2, 0, 2});
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[1]).target_qubits(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<QGate>(c.get_nodes()[2]).target_qubits(), (std::vector<size_t>{2, 0, 2}));
  for (uint64_t bad : {uint64_t{3}, kAllOnes})
    reference::expect_error<std::runtime_error>([&] { c.add_barrier_literal({0, bad}); },
                                                "too little qubits is allocated");
  EXPECT_EQ(c.get_nodes().size(), 3u);
  reference::expect_error<std::runtime_error>(
      [&] { c.add_reset_literal(0); },
      "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
      "future.Now, it doesn't work.Exit.\nRESET is not supported: remove the RESET line (a program cannot reset a "
      "qubit)");
}

TEST(Collector, BlocksBecomeCircuits) {
  QProgNodeCollector c;
  c.set_qbit_total(2);
  c.set_cbit_total(1);
  // The root list is not an open block, so an end call without a matching start is a logic error.
  EXPECT_THROW(c.end_add_block_qprog_nodes({}, true), std::logic_error);
  c.start_add_block_qprog_nodes();
  c.add_qgate("H", {0}, {});
  EXPECT_EQ(c.get_nodes().size(), 1u);  // the open block's list
  c.start_add_block_qprog_nodes();
  // The inner block becomes the second node of the outer one, after H. An empty block still leaves
  // a circuit, which is why the outer circuit has two nodes.
  c.end_add_block_qprog_nodes({}, true);  // an empty DAGGER block
  c.end_add_block_qprog_nodes({}, false);
  ASSERT_EQ(c.m_blocks.size(), 1u);
  const auto& outer = std::get<QCircuit>(c.get_nodes().at(0));
  ASSERT_EQ(outer.m_nodes.size(), 2u);
  EXPECT_TRUE(std::get<QCircuit>(outer.m_nodes[1]).m_nodes.empty());

  c.start_add_block_qprog_nodes();
  c.add_measure_literal(0, 0);
  // The measurement was accepted while the block was open. It is refused on closing, when the
  // nodes have to go into a circuit.
  reference::expect_error<std::runtime_error>(
      [&] { c.end_add_block_qprog_nodes({}, true); },
      "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n");

  QProgNodeCollector d;
  d.set_qbit_total(2);
  d.start_add_block_qprog_nodes();
  d.add_qgate("H", {0}, {});
  // The block acts on qubit 0 through H, so qubit 0 cannot also control it.
  EXPECT_EQ(reference::error_text([&] { d.end_add_block_qprog_nodes({0}, false); }),
            "You have set an illegal control qubit 0.");
}

// H0; DAGGER { RX(0.3) 1; CONTROL 2 { S 0; CNOT 0,1 }; T 1 }; Y 2
TEST(Collector, NestedDaggerAndControlBlocksGiveTheHandBuiltOperator) {
  QProgNodeCollector c;
  c.set_qbit_total(3);
  c.add_qgate("H", {0}, {});
  c.start_add_block_qprog_nodes();
  c.add_qgate("RX", {1}, {0.3});
  c.start_add_block_qprog_nodes();
  c.add_qgate("S", {0}, {});
  c.add_qgate("CNOT", {0, 1}, {});
  c.end_add_block_qprog_nodes({2}, false);
  c.add_qgate("T", {1}, {});
  c.end_add_block_qprog_nodes({}, true);
  c.add_qgate("Y", {2}, {});
  // The outer block counts as one node with the inner block nested in it: H, circuit, Y.
  ASSERT_EQ(c.get_nodes().size(), 3u);

  using reference::embed;
  const Matrix h = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0);
  Matrix s = Matrix::Identity(2, 2), t = Matrix::Identity(2, 2);
  s(1, 1) = cd(0, 1);
  t(1, 1) = std::polar(1.0, M_PI / 4);
  const Matrix rx = reference::rotation(reference::pauli('X'), 0.3);
  // Matrix products apply the right factor first, so S stands to the right of CNOT. The block's
  // control 2 joins CNOT's own control 0, giving X on qubit 1 the controls 0 and 2.
  const Matrix controlled = embed(reference::pauli('X'), {1}, {0, 2}, 3) * embed(s, {0}, {2}, 3);
  const Matrix body = embed(t, {1}, 3) * controlled * embed(rx, {1}, 3);
  // The adjoint covers the whole body, reversing its order and inverting each factor, while H and
  // Y outside the block stay as they are.
  const Matrix expected = embed(reference::pauli('Y'), {2}, 3) * body.adjoint() * embed(h, {0}, 3);
  // The plain norm is used here, so even a global phase would count as a difference.
  EXPECT_LT((operator_of(flattened(c.get_nodes()), 3) - expected).norm(), 1e-12);
}

TEST(Collector, GateTypeByName) {
  QProgNodeCollector c;
  // This lookup is separate from the names add_qgate takes. It finds rphi and BARRIER, which
  // add_qgate refuses, and gives -2 for RZ and h, which add_qgate builds.
  const std::vector<std::pair<std::string, int>> cases = {
      {"H", Korvo3::H},   {"CNOT", Korvo3::CNOT}, {"RPHI", Korvo3::RPHI}, {"RPhi", Korvo3::RPHI},
      {"rphi", Korvo3::RPHI}, {"CRX", 46},        {"CRY", 47},            {"CRZ", 48},
      {"RZ", -2},         {"MS", -2},             {"ECHO", -2},           {"Measure", -2},
      {"BARRIER", Korvo3::BARRIER}, {"IDLE", Korvo3::IDLE}, {"h", -2},    {"TOFFOLI", Korvo3::TOFFOLI},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(int(c.get_gate_type_by_name(name)), type) << name;
}

}  // namespace
