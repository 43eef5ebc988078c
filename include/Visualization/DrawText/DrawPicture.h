#pragma once
// A text picture of a circuit or program: one wire per qubit (ascending from
// the top) and one classical line, drawn layer by layer and wrapped at a
// line width.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Visualization/DrawText/DrawBox.h"
#include "Visualization/DrawText/DrawNodeHandlers.h"
#include "Visualization/DrawText/Wire.h"

namespace Korvo3 {

class AbstractDraw {
 public:
  AbstractDraw(const QProg& prog, std::map<std::string, int> options, uint32_t line_width);
  virtual ~AbstractDraw();

  virtual void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) = 0;
  virtual void draw_by_layer() = 0;
  virtual std::string present(const std::string& file_name) = 0;

 protected:
  QProg m_prog;
  std::map<std::string, int> m_options;
  uint32_t m_line_width;  // 0: never wrapped
};

class DrawPicture : public AbstractDraw {
 public:
  // Qubit (or 0 for the classical line) -> the wire's segments, one per row.
  using WireMap = std::map<int, std::vector<std::shared_ptr<Wire>>>;
  using Layers = std::vector<std::vector<QProgOperation>>;

  DrawPicture(const QProg& prog, std::map<std::string, int> options, uint32_t line_width);
  DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, uint32_t line_width);
  ~DrawPicture() override;
  DrawPicture(const DrawPicture&) = delete;
  DrawPicture& operator=(const DrawPicture&) = delete;

  // Set-up and layering.
  void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) override;
  void set_param_show(bool show) { m_param_show = show; }
  void set_draw_encoding(std::string encoding) { m_encoding = std::move(encoding); }
  bool param_show() const { return m_param_show; }
  const std::string& draw_encoding() const { return m_encoding; }
  const Layers& layers() const { return m_layers; }
  void again_layer();
  static bool has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans);

  // Drawing, wrapping, joining and the final text.
  void draw_by_layer() override;
  std::string present(const std::string& file_name) override;
  void updateTextPicLen();
  void append_layer_line();
  void append_wrap_line();
  void append_time_sequence_line();
  void auto_wrap();
  void mergeLine();
  static void merge(const std::string& upper, std::string& lower);

  // Placement of operations on the wires.
  void append_single_gate(std::string name, std::vector<size_t>& targets, std::vector<size_t>& controls);
  void append_ctrl_gate(std::string name, int32_t target, std::vector<size_t>& others,
                        std::vector<size_t>& controls);
  void append_swap_gate(std::string name, std::vector<size_t>& qubits, std::vector<size_t>& controls);
  void append_double_gate(std::string name, std::vector<size_t>& qubits);
  void append_oracle_gate(std::string name, std::vector<size_t>& qubits);
  void append_barrier_gate(std::string name, std::vector<size_t>& qubits, std::vector<size_t>& controls);
  void append_ctrl_line(int32_t start, int32_t end, int32_t column);
  void append_barrier_line(int32_t start, int32_t end, int32_t column);
  void appendMeasure(QMeasure& measure);
  void append_gate_param(std::string& name, QProgOperation& op);
  void set_connect_direction(const int32_t& qubit, const std::vector<int32_t>& qubits, DrawBox& cell);
  int32_t getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last);
  static bool is_qubit_in_vec(int32_t qubit, const std::vector<int32_t>& qubits);
  static std::vector<int32_t> get_qvec_difference(std::vector<int32_t>& a, std::vector<int32_t>& b);

 private:
  Wire& last_segment(int32_t qubit);
  // Start column of an operation over the wires from `low` to `high`.
  int32_t span_start(int32_t low, int32_t high);
  void append_multi_wire_box(const std::string& name, std::vector<size_t>& qubits, bool oracle);
  void add_row_segments();

  WireMap m_quantum_wires;
  WireMap m_class_wires;
  Layers m_layers;
  bool m_param_show = false;
  std::string m_encoding = "gbk";  // kept for callers; the drawing is always UTF-8
  int32_t m_time_sequence = 0;
};

}  // namespace Korvo3
