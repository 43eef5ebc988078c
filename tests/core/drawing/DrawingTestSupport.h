#pragma once
// Helpers shared by the drawing tests: column counting, and a picture driven
// the way the stream output drives one, with the wire list given by the test.

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "Visualization/DrawText/DrawPicture.h"

namespace drawing_test {

using namespace Korvo3;

// Columns of a UTF-8 text: every code point is one column wide here.
size_t columns(const std::string& text);

QGate gate(const std::string& name, std::vector<size_t> qubits, std::vector<double> parameters = {});

// What the stream output writes for a circuit or program.
template <typename Drawn>
std::string streamed(const Drawn& drawn) {
  std::ostringstream out;
  out << drawn;
  return out.str();
}

template <typename Drawn>
std::string picture_of(const Drawn& drawn, std::vector<size_t> qubits, bool param_show = true,
                       uint32_t line_width = 120, std::map<std::string, int> options = {{"all", 1}}) {
  DrawPicture picture(drawn, options, line_width);
  picture.set_param_show(param_show);
  std::vector<size_t> cbits;
  picture.init(qubits, cbits);
  picture.draw_by_layer();
  return picture.present("");
}

// Restores the process-wide text options after a test changes them.
class CoutOptionsGuard {
 public:
  CoutOptionsGuard() : m_saved(KorvoOptions::cout_options) {}
  ~CoutOptionsGuard() { KorvoOptions::cout_options = m_saved; }

 private:
  std::unordered_map<std::string, int32_t> m_saved;
};

}  // namespace drawing_test
