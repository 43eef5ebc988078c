// Joining the bottom line of a wire with the top line of the wire below it,
// so that boxes and vertical lines meet across the two.
#include <utility>

#include "Glyphs.h"
#include "Visualization/DrawText/DrawPicture.h"

namespace Korvo3 {
namespace {

// Gives an empty string past the end and a shorter one near it, so callers need no bounds check of
// their own.
std::string three_bytes(const std::string& line, size_t at) { return at < line.size() ? line.substr(at, 3) : ""; }

// The casts to unsigned char matter where char is signed: bytes such as 0xE2 would otherwise widen
// to negative values and spoil the comparison.
bool in_box_range(const std::string& bytes) {
  if (bytes.size() != 3) return false;
  const uint64_t value = (static_cast<uint64_t>(static_cast<unsigned char>(bytes[0])) << 16) |
                         (static_cast<uint64_t>(static_cast<unsigned char>(bytes[1])) << 8) |
                         static_cast<uint64_t>(static_cast<unsigned char>(bytes[2]));
  return value >= glyph::kBoxRangeFirst && value <= glyph::kBoxRangeLast;
}

// An upper glyph over a lower one; pairs that do not join give "@".
std::string combine(const std::string& upper, const std::string& lower) {
  using namespace glyph;
  if (upper == lower) return upper;
  // Each key is ordered, upper glyph first. A └ over a ┌ gives ├, while the reverse order has no
  // entry.
  static const std::pair<std::pair<uint64_t, uint64_t>, uint64_t> table[] = {
      {{kBottomLeft, kTopLeft}, kRightEdge}, {{kBottomLeft, kTopRight}, kCross},
      {{kBottomLeft, kLine}, kUpTee},        {{kBottomRight, kTopRight}, kLeftEdge},
      {{kBottomRight, kTopLeft}, kCross},    {{kBottomRight, kLine}, kUpTee},
      {{kLine, kTopLeft}, kDownTee},         {{kLine, kTopRight}, kDownTee},
      {{kVertical, kUpTee}, kUpTee},         {{kDownTee, kVertical}, kDownTee},
      {{kMeasureFoot, kDoubleVertical}, kMeasureFoot},
  };
  for (const auto& [pair, result] : table)
    if (upper == text(pair.first) && lower == text(pair.second)) return text(result);
  return "@";
}

}  // namespace

// Walks both lines with separate byte cursors and leaves the joined line in lower. Cursors advance
// by different amounts because a glyph takes three bytes and a blank one, yet both fill one
// column: a blank over │ moves i by 1 and j by 3. The branches are tried in order, so the special
// characters must come before the general glyph case.
void DrawPicture::merge(const std::string& upper, std::string& lower) {
  if (upper.empty()) return;
  if (lower.empty()) {
    lower = upper;
    return;
  }
  const std::string line = glyph::text(glyph::kLine);
  std::string result;
  size_t i = 0;
  size_t j = 0;
  while (true) {
    const char a = upper[i];
    const char b = lower[j];
    const std::string below = three_bytes(lower, j);
    if (a == ' ' && (b == ' ' || b == '!')) {
      result += ' ';
      i += 1, j += 1;
    } else if (a == ' ' && in_box_range(below)) {
      result += below;
      i += 1, j += 3;
    } else if (a == ' ') {
      result += below;
      i += 3, j += 3;
    } else if (a == ':' && (b == ':' || b == ' ')) {
      result += ':';
      i += 1, j += 1;
    } else if (a == '!' && b == '!') {
      result += '!';
      i += 1, j += 1;
    } else if (a == '!' && b == ' ') {
      result += ' ';
      i += 1, j += 1;
    } else if (a == '>' && b == '>') {
      result += '>';
      i += 1, j += 1;
    } else if (a == '>' && b == ' ') {
      result += three_bytes(upper, i);
      i += 3, j += 3;
    } else if (a != ':' && a != '!' && b == ' ') {
      const std::string above = three_bytes(upper, i);
      result += above;
      i += 3;
      // A box glyph covers one blank below it, whereas three single-byte characters cover three.
      j += in_box_range(above) ? 1 : 3;
    } else if (a == '!' && below == line) {
      result += line;
      i += 1, j += 3;
    } else if (b == '!' && three_bytes(upper, i) == line) {
      // A wire line wins over the ! marker on either side.
      result += line;
      i += 3, j += 1;
    } else {
      result += combine(three_bytes(upper, i), below);
      i += 3, j += 3;
    }
    // These checks keep upper[i] and lower[j] in range for the next round. Whichever line is
    // longer has its remainder copied unchanged.
    if (i >= upper.size()) break;
    if (j >= lower.size()) {
      result += upper.substr(i);
      break;
    }
  }
  if (j < lower.size()) result += lower.substr(j);
  lower = std::move(result);
}

}  // namespace Korvo3
