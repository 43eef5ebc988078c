#pragma once
// Drawing cells: the three text rows (above, on and below a wire's line) of
// everything a text drawing puts on a wire, and their width in columns.

#include <cstdint>
#include <string>

namespace Korvo3 {

// The UTF-8 bytes packed big-endian into `value`, zero bytes skipped.
std::string ulongToUtf8(uint64_t value);

class DrawBox {
 public:
  DrawBox(const std::string& top_format, const std::string& mid_format, const std::string& bot_format);
  virtual ~DrawBox() = default;

  virtual const std::string& getTopStr() const { return m_top_format; }
  virtual const std::string& getMidStr() const { return m_mid_format; }
  virtual const std::string& getBotStr() const { return m_bot_format; }
  // A vertical connection enters the cell from above / leaves it below.
  virtual void set_top_connected() {}
  virtual void set_bot_connected() {}
  virtual int32_t getLen() const = 0;

 protected:
  std::string m_top_format;
  std::string m_mid_format;
  std::string m_bot_format;
};

// Shared part of every framed gate box: its line glyph, its width, and the
// in-place glyph writer used to put connectors into the frame.
class FramedBox : public DrawBox {
 public:
  int32_t getLen() const override { return m_len; }
  // Overwrites bytes of `row` from byte 3 * column on; never resizes it.
  virtual void setStr(std::string& row, int32_t column, const std::string& text);

 protected:
  FramedBox(const std::string& top_format, const std::string& mid_format, const std::string& bot_format);
  // Puts each fill where its row's "%s" placeholder stands; sets the width.
  void fill(const std::string& top, const std::string& mid, const std::string& bot, int32_t len);

  std::string m_line_glyph;
  int32_t m_len = 0;
};

}  // namespace Korvo3

class MeasureFrom : public Korvo3::DrawBox {
 public:
  MeasureFrom();
  int32_t getLen() const override { return 4; }
};

// Arrival of a measurement on the classical line; the bit index goes below.
class MeasureTo : public Korvo3::DrawBox {
 public:
  explicit MeasureTo(uint64_t cbit);
  int32_t getLen() const override { return 2; }
};

class MeasureLine : public Korvo3::DrawBox {
 public:
  MeasureLine();
  int32_t getLen() const override { return 1; }
};

class ControlQuBit : public Korvo3::DrawBox {
 public:
  ControlQuBit();
  int32_t getLen() const override { return 2; }
  void set_top_connected() override;
  void set_bot_connected() override;
  void set_to_circuit_control();
};

class ControlLine : public Korvo3::DrawBox {
 public:
  ControlLine();
  int32_t getLen() const override { return 1; }
};

class SwapFrom : public Korvo3::DrawBox {
 public:
  SwapFrom();
  int32_t getLen() const override { return 1; }
  void set_top_connected() override;
  void set_bot_connected() override;
};

class SwapTo : public Korvo3::DrawBox {
 public:
  SwapTo();
  int32_t getLen() const override { return 1; }
  void set_top_connected() override;
  void set_bot_connected() override;
};

class BarrierLine : public Korvo3::DrawBox {
 public:
  BarrierLine();
  int32_t getLen() const override { return 1; }
  void set_top_connected() override;
  void set_bot_connected() override;
};

class BarrierBridgeLine : public Korvo3::DrawBox {
 public:
  BarrierBridgeLine();
  int32_t getLen() const override { return 1; }
};

class LayerLine : public Korvo3::DrawBox {
 public:
  LayerLine();
  int32_t getLen() const override { return 1; }
};

class WrapLine : public Korvo3::DrawBox {
 public:
  WrapLine();
  int32_t getLen() const override { return 1; }
};

// A column of time marks; the drawing sets its rows and width.
class TimeSequenceLine : public Korvo3::DrawBox {
 public:
  TimeSequenceLine();
  int32_t getLen() const override { return m_len; }
  void set_rows(const std::string& top, const std::string& mid, const std::string& bot);
  void set_len(int32_t len) { m_len = len; }

 private:
  int32_t m_len = 0;
};

// A gate box on one wire.
class BoxOnWire : public Korvo3::FramedBox {
 protected:
  BoxOnWire();
};

class BoxOnQuWire : public BoxOnWire {
 public:
  explicit BoxOnQuWire(const std::string& name);
  void set_top_connected() override;
  void set_bot_connected() override;

 private:
  std::string m_top_connector;
  std::string m_bot_connector;
};

// The bases of the pieces of a box over several wires differ in their frame
// edges only; the pieces below fill them.
class BoxTopWire : public Korvo3::FramedBox {
 protected:
  BoxTopWire();
};
class BoxMidTopWire : public Korvo3::FramedBox {
 protected:
  BoxMidTopWire();
};
class BoxMidWire : public Korvo3::FramedBox {
 protected:
  BoxMidWire();
};
class BoxMidBotWire : public Korvo3::FramedBox {
 protected:
  BoxMidBotWire();
};
class BoxBotWire : public Korvo3::FramedBox {
 protected:
  BoxBotWire();
};
class BoxBotOraWire : public Korvo3::FramedBox {
 protected:
  BoxBotOraWire();
};

class BoxMoreTopWire : public BoxTopWire {
 public:
  BoxMoreTopWire(const std::string& name, const char* label);
};
class BoxMoreMidTWire : public BoxMidTopWire {
 public:
  BoxMoreMidTWire(const std::string& name, const char* label);
};
class BoxMoreMidWire : public BoxMidWire {
 public:
  BoxMoreMidWire(const std::string& name, const char* label);
};
class BoxMoreMidBWire : public BoxMidBotWire {
 public:
  BoxMoreMidBWire(const std::string& name, const char* label);
};
class BoxMoreBotWire : public BoxBotWire {
 public:
  BoxMoreBotWire(const std::string& name, const char* label);
};
class BoxMoreOraBotWire : public BoxBotOraWire {
 public:
  BoxMoreOraBotWire(const std::string& name, const char* label);
};
