/*
 * Checks the small text cells from which a circuit picture is put together. A table gives for each
 * cell its top, middle and bottom rows, its declared width and the rows after a connection from
 * above or below; one test walks through it with fresh cells. The other tests cover the circuit
 * control mark, the replacement of glyphs inside a row and the unpacking of an integer into UTF-8
 * bytes.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DrawingTestSupport.h"
#include "Visualization/DrawText/DrawBox.h"

namespace {

using drawing_test::columns;
using Korvo3::DrawBox;

// Holds a factory instead of a cell, because connecting a cell changes its rows and each check
// needs an untouched one. The width flag is false where rows and len differ on purpose, as for
// TimeSequenceLine, which reports 0 but prints one column.
struct CellCase {
  const char* label;
  std::function<std::unique_ptr<DrawBox>()> make;
  std::string top, mid, bot;
  int32_t len;
  std::string top_when_connected;  // the top row after set_top_connected
  std::string bot_when_connected;  // the bottom row after set_bot_connected
  bool rows_as_wide_as_len;
};

// The arguments are captured by copy, so the factory can be called repeatedly after maker has
// returned. A literal such as "0" is kept as a pointer, which stays valid because literals live as
// long as the program.
template <typename Cell, typename... Args>
std::function<std::unique_ptr<DrawBox>()> maker(Args... args) {
  return [=] { return std::make_unique<Cell>(args...); };
}

const std::vector<CellCase>& cell_cases() {
  // In a single-wire box the connector replaces the glyph at column len / 2: column 1 of 3 for H,
  // 3 of 6 for CNOT, 1 of 2 for the empty name. The pieces of a multi-wire box keep their rows
  // when connected. MeasureTo stays at width 2 even for bit 100, whose number takes three columns.
  static const std::vector<CellCase> cases = {
      {"MeasureFrom", maker<MeasureFrom>(), " ┌─┐", "─┤M├", " └╥┘", 4, " ┌─┐", " └╥┘", true},
      {"MeasureTo 3", maker<MeasureTo>(uint64_t{3}), "", "╩═", " 3", 2, "", " 3", false},
      {"MeasureTo 12", maker<MeasureTo>(uint64_t{12}), "", "╩═", "12", 2, "", "12", false},
      {"MeasureTo 100", maker<MeasureTo>(uint64_t{100}), "", "╩═", "100", 2, "", "100", false},
      {"MeasureLine", maker<MeasureLine>(), "║", "╫", "║", 1, "║", "║", true},
      {"ControlQuBit", maker<ControlQuBit>(), "  ", "*─", "  ", 2, "│ ", "│ ", true},
      {"ControlLine", maker<ControlLine>(), "│", "┼", "│", 1, "│", "│", true},
      {"SwapFrom", maker<SwapFrom>(), " ", "X", "│", 1, "│", "│", true},
      {"SwapTo", maker<SwapTo>(), "│", "X", " ", 1, "│", "│", true},
      {"BarrierLine", maker<BarrierLine>(), "!", "!", "!", 1, "!", "!", true},
      {"BarrierBridgeLine", maker<BarrierBridgeLine>(), " ", " ", " ", 1, " ", " ", true},
      {"LayerLine", maker<LayerLine>(), " ", " ", " ", 1, " ", " ", true},
      {"WrapLine", maker<WrapLine>(), ">", ">", ">", 1, ">", ">", true},
      {"TimeSequenceLine", maker<TimeSequenceLine>(), ":", ":", ":", 0, ":", ":", false},
      {"BoxOnQuWire H", maker<BoxOnQuWire>(std::string("H")), "┌─┐", "┤H├", "└─┘", 3, "┌┴┐", "└┬┘", true},
      {"BoxOnQuWire empty", maker<BoxOnQuWire>(std::string()), "┌┐", "┤├", "└┘", 2, "┌┴", "└┬", true},
      {"BoxOnQuWire CNOT", maker<BoxOnQuWire>(std::string("CNOT")), "┌────┐", "┤CNOT├", "└────┘", 6, "┌──┴─┐",
       "└──┬─┘", true},
      {"BoxMoreTopWire", maker<BoxMoreTopWire>(std::string("CZ"), "0"), "┌──────┐", "┤0     ├", "│      │", 8,
       "┌──────┐", "│      │", true},
      {"BoxMoreMidTWire", maker<BoxMoreMidTWire>(std::string("CZ"), " "), "│  CZ  │", "┤      ├", "│      │", 8,
       "│  CZ  │", "│      │", true},
      {"BoxMoreMidWire", maker<BoxMoreMidWire>(std::string("CZ"), "1"), "│      │", "┤1 CZ  ├", "│      │", 8,
       "│      │", "│      │", true},
      {"BoxMoreMidBWire", maker<BoxMoreMidBWire>(std::string("CZ"), "2"), "│      │", "┤2     ├", "│      │", 8,
       "│      │", "│      │", true},
      {"BoxMoreBotWire", maker<BoxMoreBotWire>(std::string("CZ"), "1"), "│  CZ  │", "┤1     ├", "└──────┘", 8,
       "│  CZ  │", "└──────┘", true},
      {"BoxMoreOraBotWire", maker<BoxMoreOraBotWire>(std::string("CZ"), "3"), "│      │", "┤3     ├", "└──────┘", 8,
       "│      │", "└──────┘", true},
      // A two-character label widens the wire row of a piece; nothing is cut.
      {"BoxMoreMidBWire label 10", maker<BoxMoreMidBWire>(std::string("CZ"), "10"), "│      │", "┤10     ├",
       "│      │", 8, "│      │", "│      │", false},
  };
  return cases;
}

TEST(DrawingCells, RowsWidthAndConnectorsOfEveryCell) {
  for (const auto& c : cell_cases()) {
    SCOPED_TRACE(c.label);
    auto cell = c.make();
    EXPECT_EQ(cell->getTopStr(), c.top);
    EXPECT_EQ(cell->getMidStr(), c.mid);
    EXPECT_EQ(cell->getBotStr(), c.bot);
    EXPECT_EQ(cell->getLen(), c.len);
    // Width is counted in code points, since a box glyph is one column but three bytes.
    if (c.rows_as_wide_as_len) {
      EXPECT_EQ(columns(cell->getTopStr()), static_cast<size_t>(c.len));
      EXPECT_EQ(columns(cell->getMidStr()), static_cast<size_t>(c.len));
      EXPECT_EQ(columns(cell->getBotStr()), static_cast<size_t>(c.len));
    }

    // A connection from above may change the top row and nothing else.
    auto from_above = c.make();
    from_above->set_top_connected();
    EXPECT_EQ(from_above->getTopStr(), c.top_when_connected);
    EXPECT_EQ(from_above->getMidStr(), c.mid);
    EXPECT_EQ(from_above->getBotStr(), c.bot);

    // Made anew rather than reusing from_above, so that the top row shows the unconnected form.
    auto from_below = c.make();
    from_below->set_bot_connected();
    EXPECT_EQ(from_below->getTopStr(), c.top);
    EXPECT_EQ(from_below->getMidStr(), c.mid);
    EXPECT_EQ(from_below->getBotStr(), c.bot_when_connected);
  }
}

// The cell is connected first and converted second, so the conversion must keep both the mark and
// the line already drawn below it.
TEST(DrawingCells, CircuitControlKeepsTheControlMark) {
  ControlQuBit control;
  control.set_bot_connected();
  control.set_to_circuit_control();
  EXPECT_EQ(control.getMidStr(), "*─");
  EXPECT_EQ(control.getBotStr(), "│ ");
}

// The position counts three-byte glyphs, not bytes: 5 means bytes 15 to 17, the last corner of the
// six-glyph row.
TEST(DrawingCells, SetStrReplacesGlyphsInPlaceAndStopsAtTheEnd) {
  BoxOnQuWire box("CNOT");
  std::string row = box.getBotStr();
  box.setStr(row, 5, "┬");
  EXPECT_EQ(row, "└────┬");

  std::string past = box.getTopStr();
  // Position 6 is byte 18, just past the end of the row, so nothing is written before the throw.
  EXPECT_THROW(box.setStr(past, 6, "┴"), std::out_of_range);
  EXPECT_EQ(past, "┌────┐");

  // Bytes before the first offset past the end stay written.
  std::string ascii = "abcd";
  // Position 1 is byte 3: X replaces d, then Y would go to byte 4 of a four-byte text and throws.
  EXPECT_THROW(box.setStr(ascii, 1, "XYZ"), std::out_of_range);
  EXPECT_EQ(ascii, "abcX");
}

// Bytes are taken from the most significant down and zero ones are dropped wherever they stand:
// 0x4100420043 gives 41, 42, 43, which is "ABC". A value of 0 therefore gives an empty text.
TEST(DrawingCells, UlongToUtf8SkipsZeroBytes) {
  struct Case {
    uint64_t value;
    std::string text;
  };
  const Case cases[] = {
      {0, ""},
      {0xE29480, "─"},
      {0xE295A5, "╥"},
      {0x2A, "*"},
      {0x4100420043, "ABC"},
      {0x4142434445464748, "ABCDEFGH"},
      {0xE2000094000080, "─"},
  };
  for (const auto& c : cases) EXPECT_EQ(Korvo3::ulongToUtf8(c.value), c.text) << std::hex << c.value;
}

}  // namespace
