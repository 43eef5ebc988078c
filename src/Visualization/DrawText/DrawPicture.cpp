/*
 * Lays out a circuit or program as rows of text and returns the finished picture. The constructor
 * sorts the operations into layers, init gives every listed qubit a wire plus one shared classical
 * wire, and draw_by_layer appends the layers, breaks long rows and merges neighbouring lines.
 * present then joins the result, so the calls must come in that order. A wire is a list of
 * segments, one per picture row, and new pieces go to the last one.
 */
#include "Visualization/DrawText/DrawPicture.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "Glyphs.h"
#include "Visualization/DrawText/WriteQCircuitTextFile.h"
#include "WireKey.h"

namespace Korvo3 {

AbstractDraw::AbstractDraw(const QProg& prog, std::map<std::string, int> options, uint32_t line_width)
    : m_prog(prog), m_options(std::move(options)), m_line_width(line_width) {}

AbstractDraw::~AbstractDraw() = default;

DrawPicture::DrawPicture(const QProg& prog, std::map<std::string, int> options, uint32_t line_width)
    : AbstractDraw(prog, std::move(options), line_width) {
  m_layers = prog.layers_of_operation(m_options);
}

// The base class gets an empty program that the circuit is then added to. The layers come from the
// circuit itself and are split once more, which the program constructor does not do.
DrawPicture::DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, uint32_t line_width)
    : AbstractDraw(QProg(), std::move(options), line_width) {
  m_prog << circuit;
  m_layers = circuit.layers_of_operation(m_options);
  again_layer();
}

DrawPicture::~DrawPicture() = default;

namespace {

// Qubits of one operation, controls counted, as the column split sees them.
std::vector<size_t> qubit_set(const QProgOperation& op) {
  return std::visit(
      [](const auto& item) -> std::vector<size_t> {
        using T = std::decay_t<decltype(item)>;
        // These two kinds list their controls apart from their qubits, so the controls are added.
        // A qubit that appears twice does no harm, as the split looks only at positions and the
        // lowest and highest.
        if constexpr (std::is_same_v<T, QGate> || std::is_same_v<T, QCircuit>) {
          std::vector<size_t> set = item.qubits();
          for (size_t control : item.control_qubits()) set.push_back(control);
          return set;
        } else {
          auto list = item.qubits();
          return {list.begin(), list.end()};
        }
      },
      op);
}

}  // namespace

// Splits a layer into columns. An operation waits for a later column when one of its qubits lies
// in the span of one already taken. With operations on {0,3}, {1} and {4}, the first and third
// share a column, and {1} follows in the next because it lies between 0 and 3.
void DrawPicture::again_layer() {
  Layers source = std::move(m_layers);
  m_layers.clear();
  for (const auto& layer : source) {
    std::vector<std::vector<size_t>> sets;
    sets.reserve(layer.size());
    // An operation without a value or without qubits gets an empty set, which the loop below
    // passes over, so it reaches no column.
    for (const auto& op : layer) sets.push_back(op.valueless_by_exception() ? std::vector<size_t>{} : qubit_set(op));
    // The loop comes to an end because each pass starts without spans and so takes at least the
    // first operation still waiting.
    while (true) {
      std::vector<std::vector<size_t>> spans;
      std::vector<size_t> taken;
      for (size_t k = 0; k < sets.size(); ++k) {
        if (sets[k].empty() || has_overlap(sets[k], spans)) continue;
        const auto [low, high] = std::minmax_element(sets[k].begin(), sets[k].end());
        spans.push_back({*low, *high});
        taken.push_back(k);
      }
      if (taken.empty()) break;
      std::vector<QProgOperation> column;
      column.reserve(taken.size());
      for (size_t k : taken) {
        // An emptied set marks the operation as placed, while its index still points to the right
        // entry of the layer.
        sets[k].clear();
        column.push_back(layer[k]);
      }
      m_layers.push_back(std::move(column));
    }
  }
}

// Both ends of a span count as inside, so qubit 3 meets the span {1, 3}. Without spans the answer
// is false.
bool DrawPicture::has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans) {
  for (size_t q : qubits)
    for (const auto& span : spans)
      if (span.size() >= 2 && span[0] <= q && q <= span[1]) return true;
  return false;
}

// For qubit 0 the label is padded to "q_0:  " and followed by "|0>" and a line glyph, which makes
// 10 columns. The classical name is 10 columns wide too, so the wires start level.
void DrawPicture::init(std::vector<size_t>& qubits, std::vector<size_t>& /*cbits: one line for all*/) {
  for (size_t qubit : qubits) {
    const int32_t key = drawing::wire_key(qubit);
    if (m_quantum_wires.count(key)) continue;
    const std::string name = fmt::format("{:<6}", fmt::format("q_{}:", qubit)) + "|0>" + glyph::text(glyph::kLine);
    auto wire = std::make_shared<RozudavWire>();
    // Only the closing glyph is wider than one byte per column.
    wire->setName(name, name.size() - 2);
    m_quantum_wires[key].push_back(std::move(wire));
  }
  if (m_class_wires.count(0)) return;
  auto classical = std::make_shared<ClassWire>();
  classical->setName(glyph::join({" c :   / ", glyph::text(glyph::kDoubleLine)}), 10);
  m_class_wires[0].push_back(std::move(classical));
}

void DrawPicture::draw_by_layer() {
  DrawByLayer handler(this);
  // Counts the layers left including the present one. A break is tried only while it is above 3,
  // so with five layers it can come after the first or second.
  uint32_t remaining = static_cast<uint32_t>(m_layers.size());
  for (auto& layer : m_layers) {
    for (auto& op : layer) {
      const size_t kind = op.index();
      if (op.valueless_by_exception() || kind > 4) throw std::invalid_argument("Unknown QProgNodeType");
      // The variant index is cast straight to the node type, so the order of the variant's
      // alternatives must match that enumeration.
      handler.handle_work(static_cast<QProgNodeType>(kind), op);
    }
    // Brings the wires to one length before the separator is added, so the next layer starts in
    // the same column everywhere.
    updateTextPicLen();
    append_layer_line();
    if (remaining > 3) auto_wrap();
    --remaining;
  }
  mergeLine();
}

// Measures the last segment of each wire in the range, which is the row now being drawn. An empty
// range gives -1.
int32_t DrawPicture::getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last) {
  int32_t longest = -1;
  for (auto it = first; it != last; ++it) longest = std::max(longest, it->second.back()->getWireLength());
  return longest;
}

Wire& DrawPicture::last_segment(int32_t qubit) {
  auto found = m_quantum_wires.find(qubit);
  if (found == m_quantum_wires.end())
    throw std::out_of_range(fmt::format("text drawing: qubit {} has no wire", qubit));
  return *found->second.back();
}

// Takes in the wires between low and high as well, since a vertical line crosses them. An
// operation on 0 and 3 therefore starts behind the longest of wires 0 to 3.
int32_t DrawPicture::span_start(int32_t low, int32_t high) {
  return getMaxQuWireLength(m_quantum_wires.lower_bound(low), m_quantum_wires.upper_bound(high));
}

void DrawPicture::updateTextPicLen() {
  const int32_t longest = getMaxQuWireLength(m_quantum_wires.begin(), m_quantum_wires.end());
  for (auto& [qubit, segments] : m_quantum_wires) segments.back()->updateWireLen(longest);
}

void DrawPicture::append_layer_line() {
  const int32_t longest = getMaxQuWireLength(m_quantum_wires.begin(), m_quantum_wires.end());
  for (auto& [qubit, segments] : m_quantum_wires) segments.back()->append(LayerLine(), longest);
}

void DrawPicture::append_wrap_line() {
  const int32_t longest = getMaxQuWireLength(m_quantum_wires.begin(), m_quantum_wires.end());
  for (auto& [qubit, segments] : m_quantum_wires) segments.back()->append(WrapLine(), longest);
}

// Writes the number on the first wire and a single ":" on the others. For 120 the top row is
// "120", the middle ":" with two line glyphs and the bottom ":" with two blanks, so the three rows
// are equally wide.
void DrawPicture::append_time_sequence_line() {
  if (m_quantum_wires.empty()) return;
  const int32_t longest = getMaxQuWireLength(m_quantum_wires.begin(), m_quantum_wires.end());
  const std::string number = std::to_string(m_time_sequence);
  const size_t digits = number.size();
  TimeSequenceLine mark;
  mark.set_rows(number, glyph::join({":", glyph::repeat(glyph::text(glyph::kLine), digits - 1)}),
                glyph::join({":", std::string(digits - 1, ' ')}));
  mark.set_len(static_cast<int32_t>(digits));
  auto it = m_quantum_wires.begin();
  it->second.back()->append(mark, longest);
  mark.set_rows(":", ":", ":");
  mark.set_len(1);
  for (++it; it != m_quantum_wires.end(); ++it) it->second.back()->append(mark, longest);
}

// Classical wires get a segment too, because mergeLine and present use the segment count of the
// first qubit wire as the index limit for all wires.
void DrawPicture::add_row_segments() {
  // Each new row starts with the first 9 bytes of the wire's full name.
  auto start_segment = [](std::vector<std::shared_ptr<Wire>>& segments, std::shared_ptr<Wire> fresh) {
    // Nine bytes cover "q_0:  |0>" and stop short of the line glyph, so no glyph is cut and the
    // byte count equals the width.
    const std::string name = segments.front()->getMidLine().substr(0, 9);
    fresh->setName(name, name.size());
    segments.push_back(std::move(fresh));
  };
  for (auto& [qubit, segments] : m_quantum_wires) start_segment(segments, std::make_shared<RozudavWire>());
  for (auto& [key, segments] : m_class_wires) start_segment(segments, std::make_shared<ClassWire>());
}

// Looks at the first wire only, which is enough because draw_by_layer has just levelled them. A
// width of 0 turns breaking off. With a width of 80, a length of 80 stays and 81 starts a new row.
void DrawPicture::auto_wrap() {
  if (m_line_width == 0 || m_quantum_wires.empty()) return;
  const int32_t length = m_quantum_wires.begin()->second.back()->getWireLength();
  if (static_cast<uint32_t>(length) <= m_line_width) return;
  append_wrap_line();
  add_row_segments();
}

// Joins the bottom line of each wire with the top line of the one below, going through the qubits
// in key order and ending with the classical wire. It runs once after the last layer, when the
// rows no longer change.
void DrawPicture::mergeLine() {
  if (m_quantum_wires.empty()) return;
  const size_t rows = m_quantum_wires.begin()->second.size();
  for (size_t s = 0; s < rows; ++s) {
    std::vector<Wire*> column;
    for (auto& [qubit, segments] : m_quantum_wires) column.push_back(segments.at(s).get());
    for (auto& [key, segments] : m_class_wires) column.push_back(segments.at(s).get());
    for (size_t k = 1; k < column.size(); ++k) {
      merge(column[k - 1]->getBotLine(), column[k]->m_top_line);
      column[k - 1]->setMergedFlag(true);
    }
  }
}

// The text starts with a line break and has another after each row; without qubit wires the first
// one is all there is. The text is returned whether or not it is also written to a file.
std::string DrawPicture::present(const std::string& file_name) {
  std::string text = "\n";
  const size_t rows = m_quantum_wires.empty() ? 0 : m_quantum_wires.begin()->second.size();
  for (size_t s = 0; s < rows; ++s) {
    for (auto& [qubit, segments] : m_quantum_wires) text += segments.at(s)->draw();
    for (auto& [key, segments] : m_class_wires) text += segments.at(s)->draw();
    text += "\n";
  }
  if (!file_name.empty()) WriteQCircuitTextFile::get_instance(file_name).write(text);
  return text;
}

}  // namespace Korvo3
