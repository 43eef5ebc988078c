/*
 * Grows one wire as three parallel text lines, padding the middle with the wire's own glyph and
 * the outer two with blanks. Lengths count columns, not bytes, as a line glyph takes three bytes.
 * Drawing adds line ends to the stored text, so it must come after the last append.
 */
#include "Visualization/DrawText/Wire.h"

#include "Glyphs.h"

namespace Korvo3 {

Wire::Wire(const std::string& line_glyph) : m_line_glyph(line_glyph) {}

// The caller must pass the column width of name as count, since the middle line gets no padding
// here.
void Wire::setName(const std::string& name, uint64_t count) {
  m_top_line.append(count, ' ');
  m_bot_line.append(count, ' ');
  m_mid_line += name;
  m_len = static_cast<int32_t>(count);
}

void Wire::pad_column() {
  m_top_line += ' ';
  m_mid_line += m_line_glyph;
  m_bot_line += ' ';
}

int32_t Wire::append(const DrawBox& box, int32_t pos) {
  while (m_len < pos) {
    pad_column();
    ++m_len;
  }
  m_top_line += box.getTopStr();
  m_mid_line += box.getMidStr();
  m_bot_line += box.getBotStr();
  m_len += box.getLen();
  return pos + box.getLen();
}

void Wire::updateWireLen(int32_t len) {
  for (int32_t column = m_len; column < len; ++column) pad_column();
  m_len = len;
}

std::string Wire::draw() {
  m_top_line += "\n";
  m_mid_line += "\n";
  if (!m_merged) m_bot_line += "\n";
  return m_merged ? m_top_line + m_mid_line : m_top_line + m_mid_line + m_bot_line;
}

}  // namespace Korvo3

RozudavWire::RozudavWire() : Korvo3::Wire(Korvo3::glyph::text(Korvo3::glyph::kLine)) {}

ClassWire::ClassWire() : Korvo3::Wire(Korvo3::glyph::text(Korvo3::glyph::kDoubleLine)) {}
