// Stream output of circuits and programs as text pictures.
#include <ostream>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Visualization/DrawText/DrawPicture.h"

namespace Korvo3 {
namespace {

struct StreamSettings {
  bool param_show;
  uint32_t line_width;
};

// Read and checked before anything is drawn or written.
StreamSettings stream_settings() {
  const int param_show = KorvoOptions::cout_options_table().at("param_show");
  const int line_width = KorvoOptions::cout_options_table().at("linewidth");
  check_decimals(KorvoOptions::cout_options_table().at("precision"), "KorvoOptions::cout_options[\"precision\"]");
  return {param_show != 0, static_cast<uint32_t>(line_width)};
}

// Every qubit an operation will be drawn on gets a wire, even where the
// given object's own qubit list would miss it; repeats keep the first wire.
void add_operation_qubits(std::vector<size_t>& qubits, std::vector<QProgOperation> operations) {
  GetUsedQubits collector(qubits);
  for (auto& op : operations) collector.handle_work(static_cast<QProgNodeType>(op.index()), op);
}

std::ostream& draw(std::ostream& out, DrawPicture& picture, std::vector<size_t>& qubits,
                   std::vector<size_t>& cbits) {
  picture.init(qubits, cbits);
  picture.draw_by_layer();
  return out << picture.present("");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit) {
  const StreamSettings settings = stream_settings();
  QCircuit flat;
  std::vector<QProgOperation> operations;
  for (auto& gate : circuit.gate_operations(false)) {
    operations.emplace_back(gate);
    flat << std::move(gate);
  }
  DrawPicture picture(flat, {{"all", 1}}, settings.line_width);
  picture.set_param_show(settings.param_show);
  std::vector<size_t> qubits = circuit.qubits();
  for (size_t q : circuit.control_qubits()) qubits.push_back(q);
  add_operation_qubits(qubits, std::move(operations));
  if (qubits.empty()) qubits.push_back(0);
  return draw(out, picture, qubits, qubits);
}

std::ostream& operator<<(std::ostream& out, const QProg& program) {
  const StreamSettings settings = stream_settings();
  const QProg flat = program.flatten();
  DrawPicture picture(flat, {{"all", 1}}, settings.line_width);
  picture.set_param_show(settings.param_show);
  std::vector<size_t> qubits = program.qubits();
  add_operation_qubits(qubits, flat.m_nodes);
  if (qubits.empty()) qubits.push_back(0);
  std::vector<size_t> cbits = program.cbits();
  return draw(out, picture, qubits, cbits);
}

}  // namespace Korvo3
