/*
 * Measures UTF-8 text and builds gates for the drawing tests.
 */
#include "DrawingTestSupport.h"

namespace drawing_test {

size_t columns(const std::string& text) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so "─", three bytes long, counts
  // once.
  for (unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

QGate gate(const std::string& name, std::vector<size_t> qubits, std::vector<double> parameters) {
  return create_gate(name, qubits, parameters);
}

}  // namespace drawing_test
