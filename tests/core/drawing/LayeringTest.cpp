/*
 * Checks how DrawPicture sorts operations into columns and how its wires start out. The
 * constructor already builds the layers, so the column tests read layers() at once and compare
 * gate kinds. The wire tests call init first, which makes the wires, and then read the text
 * through present(""). A circuit's columns can be split by a check of qubit spans, while a
 * program's are kept whole.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QProg.h"
#include "DrawingTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace Korvo3;
using drawing_test::gate;

// One inner list per layer, in stored order. std::get throws std::bad_variant_access for anything
// but a gate, so use this only on pictures made of plain gates.
std::vector<std::vector<GateType>> kinds_of(const DrawPicture::Layers& layers) {
  std::vector<std::vector<GateType>> kinds;
  for (const auto& layer : layers) {
    kinds.emplace_back();
    for (const auto& op : layer) kinds.back().push_back(std::get<QGate>(op).gate_type());
  }
  return kinds;
}

TEST(DrawingLayers, CircuitColumnsSplitOnlyWhenAQubitLiesInAnEarlierSpan) {
  // Only the qubits a gate names are compared with earlier spans. X covers [1, 1] and CZ names 0
  // and 2, so both share a column although 1 lies between them.
  QCircuit spanned_later;
  spanned_later << gate("X", {1}) << gate("CZ", {0, 2});
  DrawPicture one_column(spanned_later, {{"all", 1}}, 120);
  EXPECT_EQ(kinds_of(one_column.layers()), (std::vector<std::vector<GateType>>{{X, CZ}}));

  // In this order the CZ span [0, 2] comes first and holds qubit 1, so X opens a second column.
  QCircuit spanned_first;
  spanned_first << gate("CZ", {0, 2}) << gate("X", {1});
  DrawPicture two_columns(spanned_first, {{"all", 1}}, 120);
  EXPECT_EQ(kinds_of(two_columns.layers()), (std::vector<std::vector<GateType>>{{CZ}, {X}}));

  QCircuit disjoint;
  disjoint << gate("CZ", {0, 1}) << gate("X", {2}) << gate("SWAP", {3, 5});
  DrawPicture kept(disjoint, {{"all", 1}}, 120);
  EXPECT_EQ(kinds_of(kept.layers()), (std::vector<std::vector<GateType>>{{CZ, X, SWAP}}));
}

TEST(DrawingLayers, ProgramLayersAreNotSplit) {
  QProg program;
  program << gate("CZ", {0, 2}) << gate("X", {1});
  DrawPicture picture(program, {{"all", 1}}, 120);
  EXPECT_EQ(kinds_of(picture.layers()), (std::vector<std::vector<GateType>>{{CZ, X}}));
}

TEST(DrawingLayers, HasOverlap) {
  struct Case {
    std::vector<size_t> qubits;
    std::vector<std::vector<size_t>> spans;
    bool overlap;
  };
  // Both ends of a span count as inside: 9 hits {6, 9} and 0 hits {0, 0}. One hit is enough, and a
  // qubit in the gap between spans, like 5, is no overlap.
  std::vector<Case> cases = {
      {{}, {{0, 2}}, false},       {{1}, {}, false},          {{1}, {{0, 2}}, true},
      {{3}, {{0, 2}}, false},      {{0}, {{0, 0}}, true},     {{5, 9}, {{0, 1}, {6, 9}}, true},
      {{5}, {{0, 4}, {6, 9}}, false},
  };
  for (auto& c : cases) EXPECT_EQ(DrawPicture::has_overlap(c.qubits, c.spans), c.overlap);
}

// The picture right after init: every wire's three lines, then the classical line.
std::string wires_after_init(std::vector<size_t> qubits) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  std::vector<size_t> cbits;
  picture.init(qubits, cbits);
  return picture.present("");
}

TEST(DrawingLayers, InitNamesTheWires) {
  const std::string classical = "          \n c :   / ═\n          \n";
  EXPECT_EQ(wires_after_init({7}), "\n          \nq_7:  |0>─\n          \n" + classical + "\n");
  EXPECT_EQ(wires_after_init({42}), "\n          \nq_42: |0>─\n          \n" + classical + "\n");
  EXPECT_EQ(wires_after_init({123}), "\n          \nq_123:|0>─\n          \n" + classical + "\n");
  // Names are padded to six characters, which gives ten columns with |0>─. q_1234: needs seven, so
  // its wire grows to eleven while the classical line stays at ten.
  EXPECT_EQ(wires_after_init({1234}), "\n           \nq_1234:|0>─\n           \n" + classical + "\n");
  // Ascending order, no wire for an unlisted qubit, a repeat keeps one wire.
  EXPECT_EQ(wires_after_init({2, 0, 2}),
            "\n          \nq_0:  |0>─\n          \n          \nq_2:  |0>─\n          \n" + classical + "\n");
  // Without qubits even the classical line is left out.
  EXPECT_EQ(wires_after_init({}), "\n");
}

TEST(DrawingLayers, SettingsAndRefusals) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  EXPECT_FALSE(picture.param_show());
  EXPECT_EQ(picture.draw_encoding(), "gbk");
  picture.set_param_show(true);
  picture.set_draw_encoding("utf-8");
  EXPECT_TRUE(picture.param_show());
  EXPECT_EQ(picture.draw_encoding(), "utf-8");

  // Wires are keyed by 32-bit numbers: a larger qubit would alias another.
  std::vector<size_t> huge{size_t{1} << 32};
  EXPECT_THROW(picture.init(huge, huge), std::out_of_range);

  QProg dynamic;
  dynamic << gate("H", {0});
  dynamic.m_is_dynamic = true;
  // The constructor itself throws, so it has to run inside the lambda.
  reference::expect_error<std::runtime_error>([&] { DrawPicture failed(dynamic, {{"all", 1}}, 120); },
                                              "Dynamic Circuit can not use layers_of_operation() ");
}

}  // namespace

namespace {

TEST(DrawingLayers, TimeSequenceColumnNumbersTheFirstWireOnly) {
  DrawPicture picture(QCircuit(), {{"all", 1}}, 120);
  std::vector<size_t> qubits{0, 1};
  picture.init(qubits, qubits);
  // Every qubit wire gains a column of colons, with 0 in place of the first one; the classical
  // wire is not extended.
  picture.append_time_sequence_line();
  EXPECT_EQ(picture.present(""),
            "\n"
            "          0\nq_0:  |0>─:\n          :\n"
            "          :\nq_1:  |0>─:\n          :\n"
            "          \n c :   / ═\n          \n"
            "\n");
}

}  // namespace
