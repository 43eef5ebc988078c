#pragma once
// Box-drawing glyphs of the text drawing, as their UTF-8 bytes packed
// big-endian; every one of them is three bytes and one column wide.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "Visualization/DrawText/DrawBox.h"

namespace Korvo3::glyph {

constexpr uint64_t kLine = 0xE29480;             // ─
constexpr uint64_t kVertical = 0xE29482;         // │
constexpr uint64_t kTopLeft = 0xE2948C;          // ┌
constexpr uint64_t kTopRight = 0xE29490;         // ┐
constexpr uint64_t kBottomLeft = 0xE29494;       // └
constexpr uint64_t kBottomRight = 0xE29498;      // ┘
constexpr uint64_t kRightEdge = 0xE2949C;        // ├
constexpr uint64_t kLeftEdge = 0xE294A4;         // ┤
constexpr uint64_t kDownTee = 0xE294AC;          // ┬
constexpr uint64_t kUpTee = 0xE294B4;            // ┴
constexpr uint64_t kCross = 0xE294BC;            // ┼
constexpr uint64_t kDoubleLine = 0xE29590;       // ═
constexpr uint64_t kDoubleVertical = 0xE29591;   // ║
constexpr uint64_t kMeasureFoot = 0xE295A5;      // ╥
constexpr uint64_t kMeasureArrival = 0xE295A9;   // ╩
constexpr uint64_t kMeasureCrossing = 0xE295AB;  // ╫
constexpr uint64_t kControlDot = 0x2A;           // *

// The joining step treats any three bytes in this range as one glyph.
constexpr uint64_t kBoxRangeFirst = 0xE29480;
constexpr uint64_t kBoxRangeLast = 0xE29786;

inline std::string text(uint64_t code) { return ulongToUtf8(code); }

// Joins pieces into one string (also sidesteps a false -Wrestrict of g++ 12
// on `"literal" + std::string`).
inline std::string join(std::initializer_list<std::string> pieces) {
  std::string result;
  for (const auto& piece : pieces) result += piece;
  return result;
}

inline std::string repeat(const std::string& piece, size_t count) {
  std::string result;
  result.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) result += piece;
  return result;
}

}  // namespace Korvo3::glyph
