/*
 * Reads complete ElvanIR programs and compares the outcome as text: one line per resulting
 * operation for accepted input, the exact exception text for refused input. Two tables carry the
 * short cases; further tests build long texts in loops to reach the node and nesting limits, and
 * the last one reads from a file. Lines and columns in messages count from 1, so editing a program
 * text can move the expected numbers.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Compiler/CompilerError.h"
#include "ReaderTestSupport.h"

namespace {

using compiler_test::read_error;
using compiler_test::read_lines;
using Lines = std::vector<std::string>;

// A line gives the operation and its qubits, then ctrl with the control qubits and the parameters
// in parentheses where there are some, and dag when it is inverted. M 0->1 measures qubit 0 into
// bit 1.
struct ReadCase {
  std::string text;
  Lines lines;
};

// Includes, comments, assignments to classical bits and the QIF or QWHILE around a block are
// settled while reading and leave no line of their own. A repeated QINIT replaces the register, so
// H q after QINIT 4 and QINIT 1 gives one gate.
TEST(ElvanIRReader, AcceptedForms) {
  // A bare register expands in index order, with the parameters repeated for the gates it
  // produces. DAGGER reverses its block as well as inverting it: H q[0] then S q[1] comes out as S
  // 1 dag, H 0 dag. A CONTROL block inside it moves as a unit and adds its controls, giving S 0
  // ctrl 2 dag after T 1 dag. Some controlled names fold into a base gate, as TOFFOLI does into X
  // 2 ctrl 0,1.
  const std::vector<ReadCase> cases = {
      {"QINIT 3\nH q", {"H 0", "H 1", "H 2"}},
      {"QINIT 3\nRX q,(0.5)", {"RX 0 (0.5)", "RX 1 (0.5)", "RX 2 (0.5)"}},
      {"QINIT 3\nH q[0],q[2],q[1]", {"H 0", "H 2", "H 1"}},
      {"QINIT 2\nH q[1],q", {"H 1", "H 0", "H 1"}},
      {"QINIT 1\nRPHI q[0],(0.1,0.2)\nRPhi q[0],(0.1,0.2)", {"RPHI 0 (0.1,0.2)", "RPHI 0 (0.1,0.2)"}},
      {"QINIT 3\nCNOT q[1+1],q[0]", {"CNOT 2,0"}},
      {"QINIT 2\nCU q[0],q[1],(1,2,3,4)", {"CU 0,1 (1,2,3,4)"}},
      {"QINIT 3\nTOFFOLI q[0],q[1],q[2]", {"X 2 ctrl 0,1"}},
      {"QINIT 2\nCR q[0],q[1],(0.5)\nCRX q[1],q[0],(PI/2)", {"CP 0,1 (0.5)", "RX 0 ctrl 1 (1.5708)"}},
      {"QINIT 2\nRX q[0],(pi-1)\nRX q[0],(PI-1)\nRY q[1],(2*-1)\nRZ q[1],(2^-1)",
       {"RX 0 (2.14159)", "RX 0 (2.14159)", "RY 1 (-2)", "RZ 1 (0.5)"}},
      {"QINIT 2\nDAGGER\nH q[0]\nS q[1]\nENDDAGGER", {"S 1 dag", "H 0 dag"}},
      {"QINIT 2\nDAGGER { H q[0] }", {"H 0 dag"}},
      {"QINIT 4\nCONTROL q[2],3\nX q[0]\nENDCONTROL", {"X 0 ctrl 2,3"}},
      {"QINIT 3\nDAGGER\nCONTROL q[2] { S q[0] }\nT q[1]\nENDDAGGER", {"T 1 dag", "S 0 ctrl 2 dag"}},
      {"QINIT 2\nCREG 2\nMEASURE q[0],c[1]\nMEASURE q,c", {"M 0->1", "M 0->0", "M 1->1"}},
      {"QINIT 3\nBARRIER q\nBARRIER q[2],q[0]\nBARRIER q,q[1]", {"BARRIER 0,1,2", "BARRIER 2,0", "BARRIER 1"}},
      {"QINIT 1\nCREG 1\nc[0] = 1\nH q[0]", {"H 0"}},
      {"include \"x.inc\";\nQINIT 1\ninclude \"y\"\nH q[0]", {"H 0"}},
      {"// i 0 1\nQINIT 1 // rotate by pi 2\n/* block */ H q[0]", {"H 0"}},
      {"QINIT 4\nQINIT 1\nH q", {"H 0"}},
      {"QINIT 1\nQIF 0 { H q[0] } ELSE { X q[0] }", {"X 0"}},
      {"QINIT 1\nQIF 1 { H q[0] } ELSE X q[0] ENDQIF", {"H 0"}},
      {"QINIT 1\nQIF 1\nH q[0]\nENDQIF", {"H 0"}},
      {"QINIT 1\nQIF 2 > 1 { QINIT 1 }\nQWHILE 0\nH q[0]\nENDQWHILE\nY q[0]", {"Y 0"}},
      {"QINIT 2\nSQISWAP q[0],q[1]\nRZX q[1],q[0],(-.5)\nU4 q[1],(1,2,3,4)\nIDLE q[0],(2.7)",
       {"SQISWAP 0,1", "RZX 1,0 (-0.5)", "U4 1 (1,2,3,4)", "IDLE 0 (2)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_lines(c.text), c.lines) << c.text;
}

struct ErrorCase {
  std::string text;
  std::string what;
};

// Two literal checks are kept apart: 18446744073709551615 is 2^64-1, which still scans and is then
// refused as an index, while 18446744073709551617 is refused as a literal. The byte C2 is reported
// as -62 because it is printed as a signed value, 194 - 256.
TEST(ElvanIRReader, RefusedForms) {
  const std::string statement = "Error:\n\t<Expected> ElvanIR Statement\n\t<Problem> The string is invalid elvanir "
                                "string.It's ";
  // A name parses as an expression and fails when its value is needed. The text is therefore the
  // same, while the position depends on the use: the parameter, the operand being indexed, or the
  // start of the statement.
  auto unknown = [](const std::string& name) {
    return "Unknown name '" + name + "' in an expression (only numbers and pi have a value)";
  };
  // A missing token is reported where it was expected: RX q[0],(1 has ten characters, so the end
  // is column 11. An unclosed block points back to its opening keyword, while a wrong end keyword
  // is reported where it stands. A branch not taken is still checked, hence the error for q[5] in
  // the ELSE at column 27. H q without a QINIT covers zero qubits and adds nothing, but H q[0]
  // names a missing qubit and fails.
  const std::vector<ErrorCase> cases = {
      {"5", "Error at line 1, column 1: " + statement + "Integer_Literal (5)\n\t<Result> Exit.\n"},
      {"QINIT 1\nNOT q[0]", "Error at line 2, column 1: " + statement + "NOT\n\t<Result> Exit.\n"},
      {"QINIT 3\nH q,q[1]", "Error at line 2, column 4: " + statement + ",\n\t<Result> Exit.\n"},
      // A name the reader does not know: a gate name, named, with the case hint where only case differs.
      {"QINIT 1\nh q[0]", "Error at line 2, column 1: " + statement +
                              "Identifier (h)\n\t<Result> Exit.\nunknown gate name h; names are case-sensitive: H"},
      {"QINIT 1\nrx q[0],(1)", "Error at line 2, column 1: " + statement +
                                   "Identifier (rx)\n\t<Result> Exit.\nunknown gate name rx; names are case-sensitive: RX"},
      {"QINIT 1\nFOO q[0]", "Error at line 2, column 1: " + statement +
                                "Identifier (FOO)\n\t<Result> Exit.\nunknown gate name FOO"},
      {"QINIT 2\nCNOT q,q[1]",
       "Error at line 2, column 7: Expected '[', got ','.\nExpected(int) '54', got(int) '64'."},
      {"QINIT 2\nRX q[0],(1", "Error at line 2, column 11: Expected ')', got 'EOF'.\nExpected(int) '59', got(int) '62'."},
      {"QINIT 2.5", "Error at line 1, column 7: Expected 'Integer_Literal', got 'FloatLiteral'.\nExpected(int) '116', "
                    "got(int) '117'."},
      {"QINIT 2\nCNOT q[1],q[1]", "Error at line 2, column 6: parse_double_gate_without_parameter: qbit idxs of "
                                  "double gate should be different. Here, there are same.Exit."},
      {"QINIT 2\nCR q[1],q[1],(0.5)", "Error at line 2, column 4: qbit idxs of double gate should be different. "
                                      "Here, there are same.Exit."},
      {"QINIT 3\nTOFFOLI q[0],q[1],q[0]",
       "Error at line 2, column 9: qbit idxs of triple gate should be different. Here, there are same."},
      {"QINIT 2\nISWAPTHETA q[0],q[1],(0.5)",
       "Error at line 2, column 1: BuildQProg | QProgNodeCollector | add_qgate |ISWAPTHETA is not supported by "
       "QGate. exit.\n"},
      {"H q[0]", "Error at line 1, column 3: too little qubits is allocated"},
      {"QINIT 2\nH q[2]", "Error at line 2, column 3: too little qubits is allocated"},
      {"QINIT 2\nH q[-1]", "Error at line 2, column 3: Index is negative or not a finite number"},
      {"QINIT 2\nH q[0-1]", "Error at line 2, column 3: Index is negative or not a finite number"},
      {"QINIT 2\nX q[18446744073709551615]", "Error at line 2, column 3: Index is negative or not a finite number"},
      {"QINIT 2\nCNOT q[0],q[1/0.0]",
       "Error at line 2, column 11: Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n"},
      {"QINIT 2\nRX q[0],(1e308*10)", "Error at line 2, column 10: Gate parameter is not a finite number"},
      // Names without a value.
      {"QINIT 2\nRX q[0],(theta)", "Error at line 2, column 10: " + unknown("theta")},
      {"QINIT 2\nRX q[0],(nan)", "Error at line 2, column 10: " + unknown("nan")},
      {"QINIT 2\nU2 q[0],(1,-inf)", "Error at line 2, column 12: " + unknown("inf")},
      {"QINIT 2\nH q[n]", "Error at line 2, column 3: " + unknown("n")},
      {"QINIT 2\nCREG 1\nc[0] = nan", "Error at line 3, column 1: " + unknown("nan")},
      {"QINIT 1\nQIF x { H q[0] }", "Error at line 2, column 1: QIF needs a condition known while reading (a program "
                                    "read from ElvanIR holds no classical control flow): " + unknown("x")},
      {"QINIT 1\nCREG 1\nMEASURE q[0],c[1]", "Error at line 3, column 14: add_measure_literal too little cbits is allocated"},
      {"QINIT 2\nCREG 1\nMEASURE q[2],c[0]", "Error at line 3, column 9: too little qubits is allocated"},
      {"QINIT 3\nCREG 2\nMEASURE q,c", "Error at line 3, column 9: Error: For \"MEASURE q c\", qbits' total num "
                                       "should be same as cbits'. Here, they are different."},
      {"QINIT 2\nRESET q[0]", "Error at line 2, column 1: Compiler | BuildQProg | QProgNodeCollector | "
                              "add_reset_literal | Warrnig: The Reset operation will be ok in future.Now, it doesn't "
                              "work.Exit.\nRESET is not supported: remove the RESET line (a program cannot "
                              "reset a qubit)"},
      {"QINIT 1\nCREG 1\nDAGGER\nMEASURE q[0],c[0]\nENDDAGGER",
       "Error at line 3, column 1: Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to "
       "QCircuit.\n"},
      {"QINIT 2\nCONTROL q[0]\nH q[0]\nENDCONTROL", "Error at line 2, column 1: You have set an illegal control qubit 0."},
      {"QINIT 1\n\nDAGGER\nH q[0]", "Error at line 3, column 1: Error: IRQProgNodeCollectorParser::parse_dagger_statement."},
      {"QINIT 1\nQIF 1\nH q[0]", "Error at line 2, column 1: Error: IRQProgNodeCollectorParser::parse_qif_statement."},
      {"QINIT 1\nQWHILE 0 H q[0]", "Error at line 2, column 1: Error: IRQProgNodeCollectorParser::parse_qwhile_statement. "},
      {"QINIT 1\nCONTROL 0\nH q[0]", "Error at line 2, column 1: Expected 'ENDCONTROL', got 'EOF'.\nExpected(int) "
                                     "'178', got(int) '62'."},
      {"QINIT 1\nDAGGER { H q[0]", "Error at line 2, column 1: Expected '}', got 'EOF'.\nExpected(int) '57', got(int) '62'."},
      // End keywords that close nothing, or not the block being read.
      {"QINIT 1\nENDDAGGER", "Error at line 2, column 1: 'ENDDAGGER' closes no open block"},
      {"QINIT 1\n}", "Error at line 2, column 1: '}' closes no open block"},
      {"QINIT 2\nDAGGER\nH q[0]\nENDCONTROL",
       "Error at line 4, column 1: 'ENDCONTROL' does not close the DAGGER block opened at line 2, column 1"},
      {"QINIT 2\nCONTROL q[1] {\nH q[0]\nENDCONTROL }",
       "Error at line 4, column 1: 'ENDCONTROL' does not close the CONTROL block opened at line 2, column 1"},
      {"QINIT 1\nQIF 1 { H q[0] } ENDQIF", "Error at line 2, column 18: 'ENDQIF' closes no open block"},
      // Counts.
      {"QINIT -1", "Error at line 1, column 7: A register size must not be negative"},
      {"CREG -5", "Error at line 1, column 6: A register size must not be negative"},
      {"QINIT 1048577", "Error at line 1, column 7: A register size of 1048577 is above the limit of 1048576"},
      // Control flow that cannot be decided while reading.
      {"QINIT 1\nCREG 1\nQIF c[0]\nH q[0]\nENDQIF",
       "Error at line 3, column 1: QIF needs a condition known while reading (a program read from ElvanIR holds no "
       "classical control flow): a classical bit"},
      {"QINIT 1\nQWHILE 1 { H q[0] }", "Error at line 2, column 1: QWHILE with a condition that is always true never ends"},
      {"QINIT 1\nQIF 1 { H q[0] } ELSE { H q[5] }", "Error at line 2, column 27: too little qubits is allocated"},
      // Lexical errors.
      {"QINIT 1\nH q[0] \\", "Error at line 2, column 8: Unknown character '92'"},
      {"QINIT 1\nH q[18446744073709551617]", "Error at line 2, column 5: Integer literal out of range"},
      {"\xef\xbb\xbfQINIT 1\nH q[0]", "Error at line 1, column 1: The text starts with a UTF-8 byte-order mark (bytes "
                                  "239 187 191): ElvanIR text is plain ASCII, save it without the mark"},
      {"QINIT 1\n\xc2\xa0H q[0]", "Error at line 2, column 1: Unknown character '-62' (a byte outside ASCII: ElvanIR "
                                 "text is plain ASCII)"},
      // Empty programs.
      {"", "Constructed a empty QProg object.\n"},
      {"QINIT 2\nCREG 2\n// only comments", "Constructed a empty QProg object.\n"},
      {"H q\nMEASURE q,c", "Constructed a empty QProg object.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.what) << c.text;
    // A program without nodes is the program constructor's failure; every
    // other one is the reader's, with its position.
    const bool empty = c.what == "Constructed a empty QProg object.\n";
    EXPECT_EQ(compiler_test::read_error_type(c.text), empty ? "std::runtime_error" : "CompilerError") << c.text;
  }
}

// A few bytes may name every qubit of the largest register; the read stops
// at the node budget before the statement that would pass it adds anything.
TEST(ElvanIRReader, RegisterWideStatementsStopAtTheNodeBudget) {
  std::string text = "QINIT 1048576\n";
  for (int k = 0; k < 4; ++k) text += "BARRIER q\n";  // 4 * 2^20 barrier qubits: exactly the budget
  const Korvo3::QProg program(text, false);
  // A barrier is one node in the program yet weighs 2^20 against the budget, so m_nodes holds 4
  // while one more barrier qubit is already too much.
  EXPECT_EQ(program.m_nodes.size(), 4u);
  EXPECT_EQ(read_error(text + "BARRIER q[0]\n"),
            "Error at line 6, column 9: The program would hold more than 4194304 nodes (gates, measurements, "
            "barrier qubits), the reader's limit");
  EXPECT_EQ(read_error(text + "CREG 1048576\nMEASURE q,c"),
            "Error at line 7, column 9: The program would hold more than 4194304 nodes (gates, measurements, "
            "barrier qubits), the reader's limit");
}

TEST(ElvanIRReader, NestingAndExpressionDepthAreBounded) {
  std::string deep = "QINIT 1\n";
  for (int k = 0; k < 257; ++k) deep += "DAGGER\n";
  EXPECT_EQ(read_error(deep), "Error at line 258, column 1: Blocks nested deeper than 256 levels");
  // Exactly 256 levels are accepted. As 256 inversions cancel in pairs, the gate comes out as
  // plain H 0 without dag.
  std::string ok = "QINIT 1\n";
  for (int k = 0; k < 256; ++k) ok += "DAGGER\n";
  ok += "H q[0]\n";
  for (int k = 0; k < 256; ++k) ok += "ENDDAGGER\n";
  EXPECT_EQ(read_lines(ok), (Lines{"H 0"}));

  // The first 1 stands in column 10 and the n-th plus in column 9 + 2n, so column 521 is the 256th
  // plus. Sums group to the left and gain a level per operator, so the limit stops the read long
  // before a million terms could form an equally deep tree.
  std::string chain = "QINIT 1\nRX q[0],(1";
  for (int k = 0; k < 1000000; ++k) chain += "+1";
  chain += ")";
  EXPECT_EQ(read_error(chain), "Error at line 2, column 521: Expression nested deeper than 256 levels");
  // The n-th added parenthesis stands in column 9 + n, after the one that opens the parameter
  // list, so column 266 is the 257th.
  std::string parens = "QINIT 1\nRX q[0],(";
  parens.append(300, '(').append("1").append(300, ')').append(")");
  EXPECT_EQ(read_error(parens), "Error at line 2, column 266: Expression nested deeper than 256 levels");
  // By the same count column 267 is the 258th minus. The name a has no value, so a read that got
  // through the minuses would fail with the unknown-name message instead.
  std::string minus = "QINIT 1\nRX q[0],(";
  minus.append(300, '-').append("a)");
  EXPECT_EQ(read_error(minus), "Error at line 2, column 267: Expression nested deeper than 256 levels");
}

TEST(ElvanIRReader, FilesAreReadAndAnUnreadableFileIsNamed) {
  const std::string path = ::testing::TempDir() + "/reader_test.elvanir";
  {
    // The inner scope closes the stream, so the text is written out before the reader opens the
    // file.
    std::ofstream out(path);
    out << "QINIT 2\nCNOT q[0],q[1]\n";
  }
  EXPECT_EQ(compiler_test::describe(Korvo3::QProg(path, true)), (Lines{"CNOT 0,1"}));
  // The removal has to come after the successful read and before the table below, which uses the
  // same path as its missing file.
  std::remove(path.c_str());
  const std::string folder = ::testing::TempDir();
  const std::vector<ErrorCase> cases = {
      {path, "Cannot open the ElvanIR file '" + path + "'"},
      {folder, "Cannot read the ElvanIR file '" + folder + "'"},
  };
  for (const auto& c : cases) {
    try {
      Korvo3::QProg program(c.text, true);
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would return from the test.
      ADD_FAILURE() << "no exception";
    } catch (const CompilerParser::CompilerError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
      // A file error has no place in a program text, so debugInfo is null and what() has no line
      // and column in front.
      EXPECT_EQ(e.debugInfo, nullptr);
    }
  }
}

}  // namespace
