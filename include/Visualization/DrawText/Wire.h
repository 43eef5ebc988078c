#pragma once
// A wire of a text drawing: three text lines that grow to the right as
// cells are appended, padded with the wire's own line glyph between cells.

#include <cstdint>
#include <string>

#include "Visualization/DrawText/DrawBox.h"

namespace Korvo3 {

class DrawPicture;

class Wire {
 public:
  explicit Wire(const std::string& line_glyph);
  virtual ~Wire() = default;

  // `count` is the name's width in columns, which keeps the lines aligned.
  virtual void setName(const std::string& name, uint64_t count);
  // Pads up to column `pos`, then appends the cell; returns pos plus its width.
  virtual int32_t append(const DrawBox& box, int32_t pos);
  virtual int32_t getWireLength() { return m_len; }
  // The lines as text, each ended by a line break; a merged wire leaves out
  // its bottom line. The line breaks stay in the wire's own lines.
  virtual std::string draw();
  virtual void updateWireLen(int32_t len);
  virtual void setMergedFlag(bool flag) { m_merged = flag; }
  virtual const std::string& getTopLine() const { return m_top_line; }
  virtual const std::string& getMidLine() const { return m_mid_line; }
  virtual const std::string& getBotLine() const { return m_bot_line; }

 protected:
  // The picture joins each wire's top line with the bottom line above it.
  friend class DrawPicture;

  std::string m_line_glyph;
  std::string m_top_line;
  std::string m_mid_line;
  std::string m_bot_line;
  int32_t m_len = 0;
  bool m_merged = false;

 private:
  void pad_column();
};

}  // namespace Korvo3

class RozudavWire : public Korvo3::Wire {
 public:
  RozudavWire();
};

class ClassWire : public Korvo3::Wire {
 public:
  ClassWire();
};
