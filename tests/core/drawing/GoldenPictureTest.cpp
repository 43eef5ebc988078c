// Pictures written out by hand from the drawing rules: cells, column rule,
// levelling, layer columns, joining of neighbouring lines and wrapping.
#include <functional>
#include "reference/MalformedGate.h"
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QProg.h"
#include "DrawingTestSupport.h"

namespace {

using namespace Korvo3;
using drawing_test::gate;
using drawing_test::streamed;
using drawing_test::picture_of;

// Appends the gates in list order; the expected pictures depend on it, since gates on a shared
// wire are drawn in that order.
QCircuit circuit_of(std::vector<QGate> gates) {
  QCircuit circuit;
  for (auto& g : gates) circuit << g;
  return circuit;
}

// Google Test builds a new fixture for each test, so the text options are saved before the body
// and restored after it, even when an expectation fails.
class DrawingGolden : public ::testing::Test {
 protected:
  drawing_test::CoutOptionsGuard guard;
};

// A layer is as wide as its widest cell: the CNOT box takes six columns, so the control wire above
// is filled to six, with its mark in column 3 right over the connector of the box. The classical
// wire is drawn although nothing is measured.
TEST_F(DrawingGolden, WorkedExampleBellCircuit) {
  const std::string expected =
      "\n"
      "          ┌─┐        \n"
      "q_0:  |0>─┤H├ ───*── \n"
      "          └─┘ ┌──┴─┐ \n"
      "q_1:  |0>──── ┤CNOT├ \n"
      "              └────┘ \n"
      " c :   / ═\n"
      "          \n"
      "\n";
  EXPECT_EQ(streamed(circuit_of({gate("H", {0}), gate("CNOT", {0, 1})})), expected);
}

// Both measurements share the last layer. The line from the first box runs down to the classical
// wire and crosses q_1 at the ╫ mark, so the second box has to stand to the right of that line.
// The bit numbers are printed below the classical wire.
TEST_F(DrawingGolden, WorkedExampleWithMeasurements) {
  QProg program;
  program << gate("H", {0}) << gate("CNOT", {0, 1}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  const std::string expected =
      "\n"
      "          ┌─┐         ┌─┐    \n"
      "q_0:  |0>─┤H├ ───*── ─┤M├─── \n"
      "          └─┘ ┌──┴─┐  └╥┘┌─┐ \n"
      "q_1:  |0>──── ┤CNOT├ ──╫─┤M├ \n"
      "              └────┘   ║ └╥┘ \n"
      " c :   / ══════════════╩══╩═\n"
      "                        0  1\n"
      "\n";
  EXPECT_EQ(streamed(program), expected);
}

// Drawing is put off until the test calls draw, so a case holds a recipe and an expected text
// instead of a finished picture.
struct GoldenCase {
  const char* label;
  std::function<std::string()> draw;
  std::string expected;
};

// Works on a copy and changes the name alone, leaving the gate kind as it was. The cases use it
// for CPHASE and OracularGate, two names the picture replaces by CR and Unitary.
QGate named(QGate g, const std::string& name) {
  g.m_name = name;
  return g;
}

// No gate here joins qubit 0 to the other two, yet the picture of the nested node is one box over
// all three wires, labelled with the name set below.
QCircuit nested_circuit() {
  QCircuit inner = circuit_of({gate("H", {0}), gate("CNOT", {1, 2})});
  inner.m_name = "sub";
  return inner;
}

// ISWAP, SQISWAP and SWAP look alike: two X marks joined by a line, no name.
const std::string kSwapPicture =
    "\n"
    "            \n"
    "q_0:  |0>─X \n"
    "          │ \n"
    "q_1:  |0>─┼ \n"
    "          │ \n"
    "q_2:  |0>─X \n"
    "            \n"
    " c :   / ═\n"
    "          \n"
    "\n";

// The digits inside a box are positions in the qubit list of the gate, not wire numbers: RZZ on
// (3, 0) shows 1 beside q_0 and 0 beside q_3, and the wires between carry no digit. The box name
// stands at mid-height, which is between two wires for an even number of wires and on the middle
// wire for an odd one.
std::vector<GoldenCase> golden_cases() {
  // At width 12 the four layers are split after the first: the rows end in ">", and the other
  // three layers follow in a second block that repeats the wire names. Width 0 switches wrapping
  // off, so the same circuit then stays in one block.
  const QCircuit four_h = circuit_of({gate("H", {0}), gate("H", {0}), gate("H", {0}), gate("H", {0})});
  // One layer fewer than above: at the same width of 12 this circuit stays in one block, although
  // its rows are longer than 12 columns. The two cases together fix the layer count at which
  // wrapping starts.
  const QCircuit three_h = circuit_of({gate("H", {0}), gate("H", {0}), gate("H", {0})});
  return {
      {"parameter shown", [] { return picture_of(circuit_of({gate("RX", {0}, {1.5707963267948966})}), {0}); },
       "\n"
       "          ┌──────────────┐ \n"
       "q_0:  |0>─┤RX(1.57079633)├ \n"
       "          └──────────────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"parameter hidden",
       [] { return picture_of(circuit_of({gate("RX", {0}, {1.5707963267948966})}), {0}, false); },
       "\n"
       "          ┌──┐ \n"
       "q_0:  |0>─┤RX├ \n"
       "          └──┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"daggered gate", [] { return picture_of(circuit_of({gate("S", {0}).dagger()}), {0}); },
       "\n"
       "          ┌─────┐ \n"
       "q_0:  |0>─┤S.dag├ \n"
       "          └─────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"CPHASE shown as CR", [] { return picture_of(circuit_of({named(gate("CP", {0, 1}, {0.5}), "CPHASE")}), {0, 1}); },
       "\n"
       "                           \n"
       "q_0:  |0>─────────*─────── \n"
       "          ┌───────┴──────┐ \n"
       "q_1:  |0>─┤CR(0.50000000)├ \n"
       "          └──────────────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"OracularGate shown as Unitary",
       [] {
         // One qubit needs a 2 by 2 matrix, as the three-qubit oracle below needs 8 by 8. That one
         // keeps its own name and is labelled ORACLE, so Unitary here comes from the changed name.
         return picture_of(circuit_of({named(QOracle({0}, Eigen::MatrixXcd::Identity(2, 2)), "OracularGate")}), {0});
       },
       "\n"
       "          ┌───────┐ \n"
       "q_0:  |0>─┤Unitary├ \n"
       "          └───────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"CNOT control above, wire between", [] { return picture_of(circuit_of({gate("CNOT", {0, 2})}), {0, 1, 2}); },
       "\n"
       "                 \n"
       "q_0:  |0>────*── \n"
       "             │   \n"
       "q_1:  |0>────┼── \n"
       "          ┌──┴─┐ \n"
       "q_2:  |0>─┤CNOT├ \n"
       "          └────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"CNOT control below, wire between", [] { return picture_of(circuit_of({gate("CNOT", {2, 0})}), {0, 1, 2}); },
       "\n"
       "          ┌────┐ \n"
       "q_0:  |0>─┤CNOT├ \n"
       "          └──┬─┘ \n"
       "q_1:  |0>────┼── \n"
       "             │   \n"
       "q_2:  |0>────*── \n"
       "                 \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"SWAP over three wires", [] { return picture_of(circuit_of({gate("SWAP", {0, 2})}), {0, 1, 2}); },
       kSwapPicture},
      {"ISWAP looks like SWAP", [] { return picture_of(circuit_of({gate("ISWAP", {2, 0})}), {0, 1, 2}); },
       kSwapPicture},
      {"SQISWAP looks like SWAP", [] { return picture_of(circuit_of({gate("SQISWAP", {0, 2})}), {0, 1, 2}); },
       kSwapPicture},
      {"RZZ on (0, 1)", [] { return picture_of(circuit_of({gate("RZZ", {0, 1}, {0.5})}), {0, 1}, false); },
       "\n"
       "          ┌───────┐ \n"
       "q_0:  |0>─┤0      ├ \n"
       "          │  RZZ  │ \n"
       "q_1:  |0>─┤1      ├ \n"
       "          └───────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"RZZ on (3, 0)", [] { return picture_of(circuit_of({gate("RZZ", {3, 0}, {0.5})}), {0, 1, 2, 3}, false); },
       "\n"
       "          ┌───────┐ \n"
       "q_0:  |0>─┤1      ├ \n"
       "          │       │ \n"
       "q_1:  |0>─┤       ├ \n"
       "          │  RZZ  │ \n"
       "q_2:  |0>─┤       ├ \n"
       "          │       │ \n"
       "q_3:  |0>─┤0      ├ \n"
       "          └───────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"three-qubit ORACLE",
       [] { return streamed(circuit_of({QOracle({0, 1, 2}, Eigen::MatrixXcd::Identity(8, 8))})); },
       "\n"
       "          ┌──────────┐ \n"
       "q_0:  |0>─┤0         ├ \n"
       "          │          │ \n"
       "q_1:  |0>─┤1 ORACLE  ├ \n"
       "          │          │ \n"
       "q_2:  |0>─┤2         ├ \n"
       "          └──────────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"nested circuit node",
       [] {
         // A program, not a circuit, is drawn here, with the circuit as its single node.
         QProg program;
         program << nested_circuit();
         // The options are passed as an empty map in place of the helper's default of "all" set to
         // 1, and with it the nested circuit is drawn as one closed box.
         return picture_of(program, {0, 1, 2}, true, 120, {});
       },
       "\n"
       "          ┌───────┐ \n"
       "q_0:  |0>─┤0      ├ \n"
       "          │       │ \n"
       "q_1:  |0>─┤1 sub  ├ \n"
       "          │       │ \n"
       "q_2:  |0>─┤2      ├ \n"
       "          └───────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"BARRIER on q0 and q2", [] { return picture_of(circuit_of({QGate(BARRIER, {0, 2}, {})}), {0, 1, 2}); },
       "\n"
       "              ! \n"
       "q_0:  |0>─────! \n"
       "                \n"
       "q_1:  |0>─────  \n"
       "                \n"
       "q_2:  |0>─────! \n"
       "              ! \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"measurements into bits 3 and 12",
       [] {
         // The numbers printed are the classical bits themselves, 3 and 12, not a count of
         // measurements. Each goes into a cell two columns wide: 3 is padded on the left and so
         // stands one column right of its ╩, while 12 fills the cell and begins right below it.
         QProg program;
         program << QMeasure(Qubit(0), CBit(3)) << QMeasure(Qubit(1), CBit(12));
         return streamed(program);
       },
       "\n"
       "           ┌─┐    \n"
       "q_0:  |0>──┤M├─── \n"
       "           └╥┘┌─┐ \n"
       "q_1:  |0>───╫─┤M├ \n"
       "            ║ └╥┘ \n"
       " c :   / ═══╩══╩═\n"
       "             3 12\n"
       "\n"},
      {"P00 drawn as a box", [] { return streamed(circuit_of({QGate(P00, {0, 1}, {})})); },
       "\n"
       "          ┌───────┐ \n"
       "q_0:  |0>─┤0      ├ \n"
       "          │  P00  │ \n"
       "q_1:  |0>─┤1      ├ \n"
       "          └───────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"three targets of a plain kind drawn as a box", [] { return streamed(circuit_of({reference::malformed_gate(X, {0, 1, 2})})); },
       "\n"
       "          ┌─────┐ \n"
       "q_0:  |0>─┤0    ├ \n"
       "          │     │ \n"
       "q_1:  |0>─┤1 X  ├ \n"
       "          │     │ \n"
       "q_2:  |0>─┤2    ├ \n"
       "          └─────┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"second operation of a column spans the first",
       [] { return streamed(circuit_of({gate("X", {1}), gate("CZ", {0, 2})})); },
       "\n"
       "                  \n"
       "q_0:  |0>──────*─ \n"
       "          ┌─┐  │  \n"
       "q_1:  |0>─┤X├──┼─ \n"
       "          └─┘┌─┴┐ \n"
       "q_2:  |0>────┤CZ├ \n"
       "             └──┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"empty circuit", [] { return streamed(QCircuit()); },
       "\n"
       "          \n"
       "q_0:  |0>─\n"
       "          \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"four layers wrapped at width 12", [four_h] { return picture_of(four_h, {0}, true, 12); },
       "\n"
       "          ┌─┐ >\n"
       "q_0:  |0>─┤H├ >\n"
       "          └─┘ >\n"
       " c :   / ═\n"
       "          \n"
       "\n"
       "         ┌─┐ ┌─┐ ┌─┐ \n"
       "q_0:  |0>┤H├ ┤H├ ┤H├ \n"
       "         └─┘ └─┘ └─┘ \n"
       " c :   / \n"
       "         \n"
       "\n"},
      {"three layers never wrap", [three_h] { return picture_of(three_h, {0}, true, 12); },
       "\n"
       "          ┌─┐ ┌─┐ ┌─┐ \n"
       "q_0:  |0>─┤H├ ┤H├ ┤H├ \n"
       "          └─┘ └─┘ └─┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
      {"width 0 never wraps", [four_h] { return picture_of(four_h, {0}, true, 0); },
       "\n"
       "          ┌─┐ ┌─┐ ┌─┐ ┌─┐ \n"
       "q_0:  |0>─┤H├ ┤H├ ┤H├ ┤H├ \n"
       "          └─┘ └─┘ └─┘ └─┘ \n"
       " c :   / ═\n"
       "          \n"
       "\n"},
  };
}

// Pictures are compared as whole strings, so trailing blanks and the empty lines at both ends
// count as well. A change to any spacing rule will show up in many cases at once.
TEST_F(DrawingGolden, SmallCircuitsAndPrograms) {
  // EXPECT_EQ lets the loop go on after a mismatch, and the label tells which picture differed.
  for (const auto& c : golden_cases()) EXPECT_EQ(c.draw(), c.expected) << c.label;
}

// Checks the label text alone, apart from the box drawn around it. Parameters have eight decimals
// by default and are joined by a comma and a blank; the dagger mark comes after the closing
// parenthesis, and H gets it too, although H is its own inverse.
TEST_F(DrawingGolden, GateLabels) {
  struct Case {
    QGate gate;
    std::string label;
  };
  const std::vector<Case> cases = {
      {gate("H", {0}), "H"},
      {gate("RX", {0}, {1.5707963267948966}), "RX(1.57079633)"},
      {gate("RX", {0}, {1.5707963267948966}).dagger(), "RX(1.57079633).dag"},
      {gate("U3", {0}, {0.1, 0.2, 0.3}), "U3(0.10000000, 0.20000000, 0.30000000)"},
      {named(gate("CP", {0, 1}, {0.5}), "CPHASE"), "CR(0.50000000)"},
      {named(QOracle({0}, Eigen::MatrixXcd::Identity(2, 2)), "OracularGate"), "Unitary"},
      {gate("H", {0}).dagger(), "H.dag"},
  };
  // An empty circuit is enough, because append_gate_param works on the label and operation it is
  // given, without init or a drawing call before it.
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  for (const auto& c : cases) {
    // The label goes in as the plain gate name and is changed in place. The name itself may be
    // replaced, not just extended: CPHASE comes back as CR(0.50000000).
    std::string label = c.gate.name();
    QProgOperation op = c.gate;
    picture.append_gate_param(label, op);
    EXPECT_EQ(label, c.label);
  }
  // Set after the picture was built and still effective, so the precision is looked up when the
  // label is made: -1/3 becomes -0.33 instead of -0.33333333. The option is process-wide, and the
  // fixture's guard keeps the change from reaching other tests.
  KorvoOptions::cout_options["precision"] = 2;
  std::string label = "RX";
  QProgOperation op = gate("RX", {0}, {-1.0 / 3.0});
  picture.append_gate_param(label, op);
  EXPECT_EQ(label, "RX(-0.33)");
}

}  // namespace
