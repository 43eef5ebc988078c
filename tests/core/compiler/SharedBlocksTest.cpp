// The writer puts consecutive gates of like controls in one CONTROL block and
// consecutive daggered ones in one DAGGER block inside it, so that a text the
// reader takes is written back as one that reads, within the same node limit,
// to the same gates and measurements.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "Compiler/internal/IRQProgNodeCollector.h"
#include "ReaderTestSupport.h"

namespace {

using namespace Korvo3;

// The program `text` reads to under a lowered node limit, as QProg's own
// constructor reads it under the default one.
QProg read_within(const std::string& text, uint64_t max_nodes) {
  CompilerParser::ReaderLimits limits;
  limits.maxNodes = max_nodes;
  CompilerElvanIR::IRQProgNodeCollector pipeline(std::make_shared<std::istringstream>(text),
                                                 std::make_shared<CompilerParser::DebugCallTree>(), limits);
  QProg program;
  pipeline.m_parser->m_collector.take_top_level(
      [&](CollectorNode&& node) { std::visit([&](auto& item) { program << std::move(item); }, node); });
  return program;
}

std::vector<QGate> gates_of(const QProg& program) {
  std::vector<QGate> gates;
  for (const auto& node : program.flatten_operations())
    if (const auto* gate = std::get_if<QGate>(&node)) gates.push_back(*gate);
  return gates;
}

// The fewest nodes the reader needs for `text` (gates, measurements, blocks).
uint64_t nodes_of(const std::string& text) {
  for (uint64_t limit = 1;; ++limit) {
    try {
      read_within(text, limit);
      return limit;
    } catch (const CompilerParser::CompilerError&) {
      if (limit > 64) throw;
    }
  }
}

struct Case {
  const char* name;
  std::string text;
  std::string written;
  // A TOFFOLI, CRX, CRY or CRZ line is written as a block with its target
  // gate: a node more for each run of them.
  uint64_t added_nodes = 0;
};

std::vector<Case> cases() {
  return {
      {"one block of gates on two targets", "QINIT 3\nCONTROL q[0]\nX q[1]\nX q[1]\nH q[2]\nENDCONTROL\n",
       "QINIT 3\nCREG 1\nCONTROL q[0]\nX q[1]\nX q[1]\nH q[2]\nENDCONTROL\n"},
      {"a daggered block keeps its text order", "QINIT 2\nDAGGER\nH q[0]\nS q[1]\nT q[0]\nENDDAGGER\n",
       "QINIT 2\nCREG 1\nDAGGER\nH q[0]\nS q[1]\nT q[0]\nENDDAGGER\n"},
      {"a daggered run inside a controlled one",
       "QINIT 3\nCONTROL q[2] {\nX q[0]\nDAGGER {\nS q[1]\nT q[1]\n}\nH q[0]\nDAGGER {\nRX q[0],(0.5)\n}\n}\n",
       "QINIT 3\nCREG 1\nCONTROL q[2]\nX q[0]\nDAGGER\nS q[1]\nT q[1]\nENDDAGGER\nH q[0]\nDAGGER\n"
       "RX q[0],(0.50000000000000000)\nENDDAGGER\nENDCONTROL\n"},
      {"neighbouring blocks of the same controls become one",
       "QINIT 2\nCONTROL q[0]\nX q[1]\nENDCONTROL\nCONTROL q[0]\nY q[1]\nENDCONTROL\n",
       "QINIT 2\nCREG 1\nCONTROL q[0]\nX q[1]\nY q[1]\nENDCONTROL\n"},
      {"other controls, another block",
       "QINIT 3\nCONTROL q[0]\nX q[2]\nENDCONTROL\nCONTROL q[1]\nX q[2]\nENDCONTROL\nCONTROL q[1],q[0]\nX q[2]\n"
       "ENDCONTROL\n",
       "QINIT 3\nCREG 1\nCONTROL q[0]\nX q[2]\nENDCONTROL\nCONTROL q[1]\nX q[2]\nENDCONTROL\nCONTROL q[1],q[0]\n"
       "X q[2]\nENDCONTROL\n"},
      {"a measurement ends a block",
       "QINIT 2\nCREG 1\nCONTROL q[0]\nX q[1]\nENDCONTROL\nMEASURE q[1],c[0]\nCONTROL q[0]\nX q[1]\nENDCONTROL\n",
       "QINIT 2\nCREG 1\nCONTROL q[0]\nX q[1]\nENDCONTROL\nMEASURE q[1],c[0]\nCONTROL q[0]\nX q[1]\nENDCONTROL\n"},
      {"Toffoli gates in a row share a block", "QINIT 3\nTOFFOLI q[0],q[1],q[2]\nTOFFOLI q[0],q[1],q[2]\n",
       "QINIT 3\nCREG 1\nCONTROL q[0],q[1]\nX q[2]\nX q[2]\nENDCONTROL\n", 1},
      {"a nested daggered block over controlled gates",
       "QINIT 3\nDAGGER {\nCONTROL q[2] {\nS q[0]\nT q[1]\n}\nDAGGER {\nH q[1]\nT q[0]\n}\n}\n",
       "QINIT 3\nCREG 1\nH q[1]\nT q[0]\nCONTROL q[2]\nDAGGER\nS q[0]\nT q[1]\nENDDAGGER\nENDCONTROL\n"},
      {"a CONTROL block holding another between its gates",
       "QINIT 3\nCONTROL q[0] {\nX q[2]\nCONTROL q[1] {\nX q[2]\n}\nX q[2]\n}\n",
       "QINIT 3\nCREG 1\nCONTROL q[0]\nX q[2]\nENDCONTROL\nCONTROL q[1],q[0]\nX q[2]\nENDCONTROL\nCONTROL q[0]\n"
       "X q[2]\nENDCONTROL\n",
       1},
  };
}

TEST(ElvanIRSharedBlocks, RunsOfLikeGatesShareABlockAndReadBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const QProg first(c.text, false);
    const std::string written = first.elvanir(17);
    EXPECT_EQ(written, c.written);
    const QProg second(written, false);
    EXPECT_EQ(compiler_test::describe(second), compiler_test::describe(first));
    EXPECT_EQ(second.elvanir(17), written);
    EXPECT_LE(nodes_of(written), nodes_of(c.text) + c.added_nodes);
    EXPECT_LT((compiler_test::operator_of(gates_of(second), 3) - compiler_test::operator_of(gates_of(first), 3)).norm(),
              1e-12);
  }
}

// A text as large as the limit allows, its gates in one block, is written
// back within the limit: a block per gate would need twice the nodes.
TEST(ElvanIRSharedBlocks, ATextAtTheNodeLimitIsWrittenWithinIt) {
  const uint64_t limit = 2001;
  std::string text = "QINIT 3\nCREG 1\nCONTROL q[0]\n";
  for (uint64_t k = 0; k + 1 < limit; ++k) text += "X q[1]\n";
  text += "ENDCONTROL\n";
  const QProg first = read_within(text, limit);
  EXPECT_THROW(read_within(text + "H q[2]\n", limit), CompilerParser::CompilerError);
  const std::string written = first.elvanir(17);
  const QProg second = read_within(written, limit);
  EXPECT_EQ(compiler_test::describe(second), compiler_test::describe(first));
  EXPECT_EQ(compiler_test::describe(second).size(), limit - 1);

  // The same gates daggered, and under a second block of their own.
  std::string daggered = "QINIT 3\nCREG 1\nCONTROL q[0]\nDAGGER\n";
  for (uint64_t k = 0; k + 2 < limit; ++k) daggered += k % 2 ? "S q[1]\n" : "T q[2]\n";
  daggered += "ENDDAGGER\nENDCONTROL\n";
  const QProg third = read_within(daggered, limit);
  EXPECT_EQ(compiler_test::describe(read_within(third.elvanir(17), limit)), compiler_test::describe(third));
}

}  // namespace
