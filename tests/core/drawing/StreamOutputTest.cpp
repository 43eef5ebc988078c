/*
 * Compares the text that circuits and programs write to a stream with pictures built by hand or
 * with literal drawings. A picture by hand needs a fixed order: construct it from flattened
 * operations, call init to make the wires, then draw_by_layer, then present(""). Streaming takes
 * its settings from the shared map KorvoOptions::cout_options, which some tests change. Other
 * tests call the DrawByLayer and GetUsedQubits handlers directly to pin down what they skip,
 * refuse or collect.
 */
#include <complex>
#include "reference/MalformedGate.h"
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/QProg.h"
#include "DrawingTestSupport.h"

namespace {

using namespace Korvo3;
using drawing_test::gate;
using drawing_test::streamed;

class DrawingStream : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the guard exists before the body runs and is
  // destroyed after it, even when an ASSERT leaves early. OptionsTakeEffect overwrites and erases
  // entries of the shared options map.
  drawing_test::CoutOptionsGuard guard;
};

// A nested circuit with its own controls and a dagger, under a control.
QCircuit layered_circuit() {
  // The gates act on 0, 1 and 3 with 4 as control, so number 2 is unused, and RZZ names its qubits
  // in descending order.
  QCircuit inner;
  inner << gate("RY", {1}, {0.25}) << gate("CNOT", {1, 3});
  QCircuit circuit;
  circuit << gate("H", {0}) << inner.dagger() << gate("RZZ", {3, 1}, {0.5}) << gate("SWAP", {0, 3});
  return circuit.control({4});
}

TEST_F(DrawingStream, CircuitOutputIsThePictureOfItsFlattenedGates) {
  const QCircuit circuit = layered_circuit();
  QCircuit flat;
  for (auto& g : circuit.gate_operations(false)) flat << g;
  DrawPicture picture(flat, {{"all", 1}}, 120);
  // A new picture hides parameters, whereas the stream is expected to show them, as in the angle
  // of RY.
  picture.set_param_show(true);
  std::vector<size_t> qubits = circuit.qubits();
  // Adds qubit 4 whether or not qubits() lists it. A repeat does no harm because init keeps one
  // wire per qubit.
  for (size_t q : circuit.control_qubits()) qubits.push_back(q);
  picture.init(qubits, qubits);
  picture.draw_by_layer();
  EXPECT_EQ(streamed(circuit), picture.present(""));
}

TEST_F(DrawingStream, ProgramOutputIsThePictureOfItsFlattenedNodes) {
  QProg inner;
  inner << gate("CZ", {2, 0}) << QMeasure(Qubit(2), CBit(1));
  QProg program;
  program << layered_circuit() << inner << QMeasure(Qubit(0), CBit(0));
  DrawPicture picture(program.flatten(), {{"all", 1}}, 120);
  picture.set_param_show(true);
  // Unlike in the circuit test, no control qubits are added by hand, and the classical bits come
  // from the program's measurements.
  std::vector<size_t> qubits = program.qubits();
  std::vector<size_t> cbits = program.cbits();
  picture.init(qubits, cbits);
  picture.draw_by_layer();
  EXPECT_EQ(streamed(program), picture.present(""));
}

TEST_F(DrawingStream, OptionsTakeEffect) {
  QCircuit rotation;
  rotation << gate("RX", {0}, {1.5707963267948966});
  KorvoOptions::cout_options["param_show"] = 0;
  EXPECT_EQ(streamed(rotation),
            "\n          ┌──┐ \nq_0:  |0>─┤RX├ \n          └──┘ \n c :   / ═\n          \n\n");
  KorvoOptions::cout_options["param_show"] = 1;
  // Precision counts digits after the point: 1.5707963 becomes 1.571, and the box grows from 4 to
  // 11 columns.
  KorvoOptions::cout_options["precision"] = 3;
  EXPECT_EQ(streamed(rotation),
            "\n          ┌─────────┐ \nq_0:  |0>─┤RX(1.571)├ \n          └─────────┘ \n c :   / ═\n          \n\n");

  QCircuit four;
  for (int k = 0; k < 4; ++k) four << gate("H", {0});
  KorvoOptions::cout_options["linewidth"] = 12;
  // Four boxes of three columns after a ten-column wire start need at least 22 columns. That
  // exceeds 12 but fits in 120, so the second check fails if the linewidth option is ignored.
  EXPECT_EQ(streamed(four), drawing_test::picture_of(four, {0}, true, 12));
  EXPECT_NE(streamed(four), drawing_test::picture_of(four, {0}, true, 120));

  KorvoOptions::cout_options.erase("linewidth");
  std::ostringstream out;
  // A missing option is an error, not a default, and it must surface before any text reaches the
  // stream.
  EXPECT_THROW(out << four, std::out_of_range);
  EXPECT_TRUE(out.str().empty());
}

TEST_F(DrawingStream, NoiseNodesAreNotDrawn) {
  const std::vector<std::vector<std::complex<double>>> identity = {{1.0, 0.0, 0.0, 1.0}};
  QProg noisy;
  noisy << gate("H", {0}) << Karus({0}, identity) << gate("X", {0}) << QMeasure(Qubit(0), CBit(0));
  QProg quiet;
  quiet << gate("H", {0}) << gate("X", {0}) << QMeasure(Qubit(0), CBit(0));
  EXPECT_EQ(streamed(noisy), streamed(quiet));
}

TEST_F(DrawingStream, DynamicProgramPrintsItsFlattenedNodes) {
  QProg inner;
  inner << gate("H", {1});
  // Set before inner is inserted, so the flag is in place when the node is added. DrawPicture
  // throws for a program with this flag, but streaming has to cope with a nested one.
  inner.m_is_dynamic = true;
  QProg program;
  program << gate("X", {0}) << inner;
  QProg plain;
  plain << gate("X", {0}) << gate("H", {1});
  EXPECT_EQ(streamed(program), streamed(plain));
}

TEST_F(DrawingStream, EveryDrawnQubitGetsAWire) {
  QCircuit circuit;
  circuit << gate("H", {0});
  ASSERT_EQ(circuit.qubits(), std::vector<size_t>{0});
  // The qubit cache does not see a node placed behind its back.
  circuit.m_nodes.emplace_back(gate("CNOT", {0, 2}));
  // The list still lacks qubit 2 although a gate now uses it. Wires made from this list alone
  // would leave the CNOT without one, so streaming has to look at the nodes themselves.
  ASSERT_EQ(circuit.qubits(), std::vector<size_t>{0});
  QCircuit fresh;
  fresh << gate("H", {0}) << gate("CNOT", {0, 2});
  EXPECT_EQ(streamed(circuit), streamed(fresh));
}

TEST_F(DrawingStream, OperationsWithoutQubitsAreSkipped) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  std::vector<size_t> qubits{0};
  picture.init(qubits, qubits);
  const std::string before = DrawPicture(QCircuit(), {{"all", 1}}, 120).present("");
  DrawByLayer handler(&picture);
  QProgOperation no_target = reference::malformed_gate(X, {});
  QProgOperation no_target_barrier = QGate(BARRIER, std::vector<size_t>{}, std::vector<double>{});
  QProgOperation empty_circuit = QCircuit();
  QProgOperation empty_program = QProg();
  // There is no wire to draw these on. Anything a handler drew would push the wire past the ten
  // columns expected below.
  handler.handle_gate_node(no_target);
  handler.handle_gate_node(no_target_barrier);
  handler.handle_circuit_node(empty_circuit);
  handler.handle_prog_node(empty_program);
  picture.draw_by_layer();
  EXPECT_EQ(picture.present(""), "\n          \nq_0:  |0>─\n          \n c :   / ═\n          \n\n");
}

TEST_F(DrawingStream, QubitWithoutAWireIsRefused) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  std::vector<size_t> qubits{0};
  picture.init(qubits, qubits);
  DrawByLayer handler(&picture);
  QProgOperation far_gate = gate("H", {3});
  EXPECT_THROW(handler.handle_gate_node(far_gate), std::out_of_range);
  // Classical bit 0 is known to the picture, so the refusal can only come from qubit 5.
  QProgOperation far_measure = QMeasure(Qubit(5), CBit(0));
  EXPECT_THROW(handler.handle_measure_node(far_measure), std::out_of_range);
}

TEST_F(DrawingStream, FarApartQubitsDrawOnlyTheirWires) {
  QCircuit circuit;
  // 2147483646 is 2^31 - 2. One wire for each number in between would mean billions of lines, so
  // wires must exist only for the two qubits used.
  circuit << gate("CNOT", {0, 2147483646});
  const std::string text = streamed(circuit);
  // The long name of the far wire sets the start column of the whole gate.
  EXPECT_NE(text.find("q_0:  |0>───────────*── \n"), std::string::npos) << text;
  // The 13-character name and |0>─ take 17 columns against 10 for q_0, so the upper wire is filled
  // with 7 more before the gate starts.
  EXPECT_NE(text.find("q_2147483646:|0>─┤CNOT├ \n"), std::string::npos) << text;
  // An index past the register limit is refused where the gate is made.
  EXPECT_THROW(gate("H", {size_t{1} << 31}), std::out_of_range);
}

TEST_F(DrawingStream, HandlersRefuseAnotherKindOfOperation) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  std::vector<size_t> qubits{0};
  picture.init(qubits, qubits);
  DrawByLayer draw(&picture);
  QProgOperation measure = QMeasure(Qubit(0), CBit(0));
  QProgOperation single = gate("H", {0});
  // Each handler expects one alternative of the variant and must throw for another, not ignore it.
  EXPECT_THROW(draw.handle_gate_node(measure), std::bad_variant_access);
  EXPECT_THROW(draw.handle_circuit_node(measure), std::bad_variant_access);
  EXPECT_THROW(draw.handle_prog_node(measure), std::bad_variant_access);
  EXPECT_THROW(draw.handle_measure_node(single), std::bad_variant_access);
  std::vector<size_t> used;
  GetUsedQubits collect(used);
  EXPECT_THROW(collect.handle_gate_node(measure), std::bad_variant_access);
  EXPECT_THROW(collect.handle_measure_node(single), std::bad_variant_access);
  EXPECT_TRUE(used.empty());
}

TEST_F(DrawingStream, GetUsedQubitsCollectsWithoutSortingAndAnnouncesPrograms) {
  std::vector<size_t> used;
  GetUsedQubits collect(used);
  QProgOperation controlled = gate("CNOT", {3, 1}).control({5});
  QProgOperation measure = QMeasure(Qubit(2), CBit(0));
  QProg program;
  program << gate("H", {4}) << gate("X", {0});
  QProgOperation nested = program;
  QProgOperation noise = Karus({7}, {{1.0, 0.0, 0.0, 1.0}});
  collect.handle_work(QProgNodeType::GATE_NODE, controlled);
  collect.handle_work(QProgNodeType::MEASURE_NODE, measure);
  collect.handle_work(QProgNodeType::KARUS_NODE, noise);
  testing::internal::CaptureStdout();
  collect.handle_work(QProgNodeType::PROG_NODE, nested);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "handle_prog_node\n");
  // The controlled gate gives 5, 3, 1, 5, with its control at both ends; the measurement adds 2
  // and the program 4 and 0. The noise on 7 adds nothing. Callers must sort and remove repeats
  // themselves.
  EXPECT_EQ(used, (std::vector<size_t>{5, 3, 1, 5, 2, 4, 0}));
}

}  // namespace
