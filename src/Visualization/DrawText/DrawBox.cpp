/*
 * Supplies the three-row text pieces that a circuit picture is built of: measure marks, control
 * dots, swap ends, barriers, separators and framed boxes. Plain pieces hand finished rows to the
 * base class, while framed ones start with %s between their edges and have it replaced by fill,
 * which also records the width. The methods for a top or bottom connection change a row afterwards
 * so that a vertical line can meet the piece. Glyphs may take several bytes, so byte size and
 * width in columns are kept apart.
 */
#include "Visualization/DrawText/DrawBox.h"

#include "Glyphs.h"

namespace Korvo3 {

// Reads the number as up to eight packed bytes, highest first, and skips zero bytes. 0xE29480
// gives the three bytes E2 94 80, which is one UTF-8 line glyph, and 0 gives an empty text.
std::string ulongToUtf8(uint64_t value) {
  std::string result;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<char>((value >> shift) & 0xFF);
    if (byte != 0) result.push_back(byte);
  }
  return result;
}

DrawBox::DrawBox(const std::string& top_format, const std::string& mid_format, const std::string& bot_format)
    : m_top_format(top_format), m_mid_format(mid_format), m_bot_format(bot_format) {}

FramedBox::FramedBox(const std::string& top_format, const std::string& mid_format, const std::string& bot_format)
    : DrawBox(top_format, mid_format, bot_format), m_line_glyph(glyph::text(glyph::kLine)) {}

// Turns a column into a byte offset by counting three bytes per glyph, so column 2 starts at byte
// 6. This holds only for rows whose glyphs before that column are three bytes long, and the text
// should be such a glyph too, so that it replaces exactly one.
void FramedBox::setStr(std::string& row, int32_t column, const std::string& text) {
  // Checked access: a column past the row fails instead of writing beyond it.
  const size_t offset = static_cast<size_t>(3) * static_cast<size_t>(column);
  for (size_t k = 0; k < text.size(); ++k) row.at(offset + k) = text[k];
}

namespace {

// Replaces the first %s only and does not search the inserted text, so a name that itself holds %s
// stays as written. A row without the mark is left alone.
void replace_placeholder(std::string& row, const std::string& fill) {
  const size_t at = row.find("%s");
  if (at != std::string::npos) row.replace(at, 2, fill);
}

}  // namespace

// The width is passed in because it cannot be read from the rows, where one column may be several
// bytes.
void FramedBox::fill(const std::string& top, const std::string& mid, const std::string& bot, int32_t len) {
  replace_placeholder(m_top_format, top);
  replace_placeholder(m_mid_format, mid);
  replace_placeholder(m_bot_format, bot);
  m_len = len;
}

}  // namespace Korvo3

using namespace Korvo3;

namespace {

std::string g(uint64_t code) { return glyph::text(code); }

std::string framed(uint64_t left, uint64_t right) { return glyph::join({g(left), "%s", g(right)}); }

}  // namespace

// The blank in the outer rows stands above and below the leading piece of wire, so the frame lines
// up. That puts the foot glyph in the third column, right under the M.
MeasureFrom::MeasureFrom()
    : DrawBox(glyph::join({" ", g(glyph::kTopLeft), g(glyph::kLine), g(glyph::kTopRight)}),
              glyph::join({g(glyph::kLine), g(glyph::kLeftEdge), "M", g(glyph::kRightEdge)}),
              glyph::join({" ", g(glyph::kBottomLeft), g(glyph::kMeasureFoot), g(glyph::kBottomRight)})) {}

// The bit number stands under a two-column middle row, so a single digit gets a blank in front: 7
// becomes " 7" and 12 stays "12".
MeasureTo::MeasureTo(uint64_t cbit)
    : DrawBox("", g(glyph::kMeasureArrival) + g(glyph::kDoubleLine),
              glyph::join({cbit < 10 ? " " : "", std::to_string(cbit)})) {}

MeasureLine::MeasureLine()
    : DrawBox(g(glyph::kDoubleVertical), g(glyph::kMeasureCrossing), g(glyph::kDoubleVertical)) {}

// The rows are two columns wide, which is why a connection is written as a vertical glyph and a
// blank instead of the glyph alone.
ControlQuBit::ControlQuBit() : DrawBox("  ", g(glyph::kControlDot) + g(glyph::kLine), "  ") {}
void ControlQuBit::set_top_connected() { m_top_format = g(glyph::kVertical) + " "; }
void ControlQuBit::set_bot_connected() { m_bot_format = g(glyph::kVertical) + " "; }
void ControlQuBit::set_to_circuit_control() { m_mid_format = g(glyph::kControlDot) + g(glyph::kLine); }

ControlLine::ControlLine() : DrawBox(g(glyph::kVertical), g(glyph::kCross), g(glyph::kVertical)) {}

// This is the upper end of a swap: its bottom row already holds the vertical line, as the top row
// of SwapTo does, so the two ends meet without further calls.
SwapFrom::SwapFrom() : DrawBox(" ", "X", g(glyph::kVertical)) {}
void SwapFrom::set_top_connected() { m_top_format = g(glyph::kVertical); }
void SwapFrom::set_bot_connected() { m_bot_format = g(glyph::kVertical); }

SwapTo::SwapTo() : DrawBox(g(glyph::kVertical), "X", " ") {}
void SwapTo::set_top_connected() { m_top_format = g(glyph::kVertical); }
void SwapTo::set_bot_connected() { m_bot_format = g(glyph::kVertical); }

BarrierLine::BarrierLine() : DrawBox("!", "!", "!") {}
void BarrierLine::set_top_connected() { m_top_format.assign(1, '!'); }
void BarrierLine::set_bot_connected() { m_bot_format.assign(1, '!'); }

BarrierBridgeLine::BarrierBridgeLine() : DrawBox(" ", " ", " ") {}
LayerLine::LayerLine() : DrawBox(" ", " ", " ") {}
WrapLine::WrapLine() : DrawBox(">", ">", ">") {}

TimeSequenceLine::TimeSequenceLine() : DrawBox(":", ":", ":") {}
// Replaces the rows but not the width; a caller that passes rows of another width has to set the
// length as well, as append_time_sequence_line does.
void TimeSequenceLine::set_rows(const std::string& top, const std::string& mid, const std::string& bot) {
  m_top_format = top;
  m_mid_format = mid;
  m_bot_format = bot;
}

BoxOnWire::BoxOnWire()
    : FramedBox(framed(glyph::kTopLeft, glyph::kTopRight), framed(glyph::kLeftEdge, glyph::kRightEdge),
                framed(glyph::kBottomLeft, glyph::kBottomRight)) {}

// The rule is as long as the name and the two edges add two columns, so "RX" gives a width of 4.
// The name is measured in bytes, so one byte per column is assumed.
BoxOnQuWire::BoxOnQuWire(const std::string& name)
    : m_top_connector(g(glyph::kUpTee)), m_bot_connector(g(glyph::kDownTee)) {
  const std::string rule = glyph::repeat(m_line_glyph, name.size());
  fill(rule, name, rule, static_cast<int32_t>(name.size()) + 2);
}

// Puts the tee at the middle column, column 2 for a width of 4. It works on the outer rows, which
// hold nothing but glyphs once filled; the middle row holds the name and would break the
// three-byte count.
void BoxOnQuWire::set_top_connected() { setStr(m_top_format, m_len / 2, m_top_connector); }
void BoxOnQuWire::set_bot_connected() { setStr(m_bot_format, m_len / 2, m_bot_connector); }

namespace {

// A box over several wires is stacked from pieces: corners close it at the top and bottom piece,
// and plain sides carry it through the rows between.
std::string top_edges() { return framed(glyph::kTopLeft, glyph::kTopRight); }
std::string side_edges() { return framed(glyph::kVertical, glyph::kVertical); }
std::string wire_edges() { return framed(glyph::kLeftEdge, glyph::kRightEdge); }
std::string bottom_edges() { return framed(glyph::kBottomLeft, glyph::kBottomRight); }

}  // namespace

BoxTopWire::BoxTopWire() : FramedBox(top_edges(), wire_edges(), side_edges()) {}
BoxMidTopWire::BoxMidTopWire() : FramedBox(side_edges(), wire_edges(), side_edges()) {}
BoxMidWire::BoxMidWire() : FramedBox(side_edges(), wire_edges(), side_edges()) {}
BoxMidBotWire::BoxMidBotWire() : FramedBox(side_edges(), wire_edges(), side_edges()) {}
BoxBotWire::BoxBotWire() : FramedBox(side_edges(), wire_edges(), bottom_edges()) {}
BoxBotOraWire::BoxBotOraWire() : FramedBox(side_edges(), wire_edges(), bottom_edges()) {}

namespace {

// Fills of the multi-wire pieces, for a name of n bytes and a label L.
struct PieceFills {
  std::string blank;   // n + 4 blanks
  std::string rule;    // n + 4 line glyphs
  std::string titled;  // the name framed by two blanks on each side
  std::string plain;   // L and n + 3 blanks
  std::string named;   // L, a blank, the name and two blanks
  int32_t len;         // n + 6
};

// Makes the fills equally wide for a label of one column. With the name "ABC" and the label "0"
// each is 7 columns: the plain one is the label and 6 blanks, the named one "0 ABC  ". The edges
// add 2, which gives the length 9.
PieceFills piece_fills(const std::string& name, const char* label) {
  const size_t n = name.size();
  const std::string mark(label);
  return {std::string(n + 4, ' '), glyph::repeat(g(glyph::kLine), n + 4), glyph::join({"  ", name, "  "}),
          mark + std::string(n + 3, ' '), glyph::join({mark, " ", name, "  "}),
          static_cast<int32_t>(n) + 6};
}

}  // namespace

// The name is not shown in this piece, but its size still sets the width, so that the piece
// matches the others of the same box.
BoxMoreTopWire::BoxMoreTopWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.rule, f.plain, f.blank, f.len);
}

// Shows the name in the top row, above its own wire, for a box whose name falls between two wires.
BoxMoreMidTWire::BoxMoreMidTWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.titled, f.plain, f.blank, f.len);
}

// Shows the name on the wire row itself, next to the label.
BoxMoreMidWire::BoxMoreMidWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.blank, f.named, f.blank, f.len);
}

BoxMoreMidBWire::BoxMoreMidBWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.blank, f.plain, f.blank, f.len);
}

// Closes the box and carries the name in its top row; BoxMoreOraBotWire closes it in the same way
// without the name.
BoxMoreBotWire::BoxMoreBotWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.titled, f.plain, f.rule, f.len);
}

BoxMoreOraBotWire::BoxMoreOraBotWire(const std::string& name, const char* label) {
  const auto f = piece_fills(name, label);
  fill(f.blank, f.plain, f.rule, f.len);
}
