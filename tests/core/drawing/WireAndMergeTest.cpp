#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Visualization/DrawText/DrawPicture.h"
#include "Visualization/DrawText/Wire.h"

namespace {

using Korvo3::DrawPicture;

TEST(DrawingWires, NewWireDrawsEmptyLines) {
  RozudavWire wire;
  EXPECT_EQ(wire.getWireLength(), 0);
  EXPECT_EQ(wire.draw(), "\n\n\n");
  RozudavWire merged;
  merged.setMergedFlag(true);
  EXPECT_EQ(merged.draw(), "\n\n");
}

TEST(DrawingWires, AppendPadsUpToTheColumn) {
  RozudavWire wire;
  wire.setName("abcde", 5);
  EXPECT_EQ(wire.getWireLength(), 5);
  EXPECT_EQ(wire.append(ControlLine(), 8), 9);
  EXPECT_EQ(wire.getWireLength(), 9);
  EXPECT_EQ(wire.getTopLine(), "        │");
  EXPECT_EQ(wire.getMidLine(), "abcde───┼");
  EXPECT_EQ(wire.getBotLine(), "        │");
}

TEST(DrawingWires, AppendAtOrBeforeTheEndAddsNoPadding) {
  RozudavWire wire;
  wire.setName("ab", 2);
  EXPECT_EQ(wire.append(LayerLine(), 2), 3);
  EXPECT_EQ(wire.getMidLine(), "ab ");
  // Below the length the cell still goes at the end; the result is pos + width.
  EXPECT_EQ(wire.append(BoxOnQuWire("H"), 1), 4);
  EXPECT_EQ(wire.getWireLength(), 6);
  EXPECT_EQ(wire.getMidLine(), "ab ┤H├");
}

TEST(DrawingWires, UpdateWireLenExtendsOrOnlyLowersTheLength) {
  RozudavWire wire;
  wire.setName("abcde", 5);
  wire.updateWireLen(5);
  EXPECT_EQ(wire.getMidLine(), "abcde");
  wire.updateWireLen(7);
  EXPECT_EQ(wire.getMidLine(), "abcde──");
  EXPECT_EQ(wire.getTopLine(), "       ");
  wire.updateWireLen(3);
  EXPECT_EQ(wire.getWireLength(), 3);
  EXPECT_EQ(wire.getMidLine(), "abcde──");
  wire.append(LayerLine(), 4);  // fills from the lowered length
  EXPECT_EQ(wire.getMidLine(), "abcde─── ");
  EXPECT_EQ(wire.getWireLength(), 5);
}

TEST(DrawingWires, ClassicalWireFillsWithDoubleLineAndMeasureToLeavesTheTopShort) {
  ClassWire wire;
  wire.setName(" c ", 3);
  wire.append(MeasureTo(7), 5);
  EXPECT_EQ(wire.getMidLine(), " c ══╩═");
  EXPECT_EQ(wire.getTopLine(), "     ");
  EXPECT_EQ(wire.getBotLine(), "      7");
  EXPECT_EQ(wire.draw(), "     \n c ══╩═\n      7\n");
  EXPECT_EQ(wire.getTopLine(), "     \n");  // the line breaks stay in the wire
}

struct MergeCase {
  std::string upper, lower, joined;
};

TEST(DrawingMerge, CombinationTable) {
  const std::vector<MergeCase> cases = {
      {"", "abc", "abc"},
      {"└─┘", "", "└─┘"},
      {" ", " ", " "},
      {" ", "!", " "},
      {" ", "┌", "┌"},
      {"   ", "RZZ", "RZZ"},
      {":", ":", ":"},
      {":", " ", ":"},
      {"!", "!", "!"},
      {"!", " ", " "},
      {">", ">", ">"},
      {">", " ", ">"},
      {"└", "  ", "└ "},     // a glyph over a blank moves the lower line by one byte
      {"X", "    ", "X "},   // an ASCII character over a blank moves it by three
      {"║", " ", "║"},
      {"!", "─", "─"},
      {"─", "!!", "─!"},     // ─ over "!" moves the lower line by one byte only
      {"─", "─", "─"},
      {"└", "┌", "├"},
      {"└", "┐", "┼"},
      {"└", "─", "┴"},
      {"┘", "┐", "┤"},
      {"┘", "┌", "┼"},
      {"┘", "─", "┴"},
      {"─", "┌", "┬"},
      {"─", "┐", "┬"},
      {"│", "┴", "┴"},
      {"┬", "│", "┬"},
      {"╥", "║", "╥"},
      {"│", "│", "│"},
      {"┐", "┌", "@"},
      {"╥", "─", "@"},
      {"└─┘ ", " ", "└─┘ "},      // the rest of a longer upper line is taken over
      {" ", "  ┌", "  ┌"},        // and the rest of a longer lower line
      {"   └─┘ ", "   ┌┴┐ ", "   ├@┤ "},
  };
  for (const auto& c : cases) {
    std::string lower = c.lower;
    DrawPicture::merge(c.upper, lower);
    EXPECT_EQ(lower, c.joined) << "'" << c.upper << "' over '" << c.lower << "'";
  }
}

}  // namespace
