// Reads arbitrary bytes as an ElvanIR program; a program that reads is
// written back and read again, and must give the same gates and measurements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Compiler/internal/IRQProgNodeCollector.h"
#include "Core/RozudavCircuit/QProg.h"

namespace {

using Korvo3::QProg;

// Small registers keep every input of the fuzzer's length cheap to build.
CompilerParser::ReaderLimits fuzz_limits() {
  CompilerParser::ReaderLimits limits;
  limits.maxRegisterSize = 64;
  limits.maxNodes = 1 << 16;
  return limits;
}

QProg read(const std::string& text) {
  CompilerElvanIR::IRQProgNodeCollector pipeline(std::make_shared<std::istringstream>(text),
                                                 std::make_shared<CompilerParser::DebugCallTree>(), fuzz_limits());
  QProg program;
  pipeline.m_parser->m_collector.take_top_level([&](Korvo3::CollectorNode&& node) {
    std::visit([&](auto& item) { program << std::move(item); }, node);
  });
  return program;
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(a)); }

void require_same(const QProg& first, const QProg& second) {
  const auto a = first.flatten_operations();
  const auto b = second.flatten_operations();
  if (a.size() != b.size()) std::abort();
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].index() != b[k].index()) std::abort();
    if (const auto* g = std::get_if<Korvo3::QGate>(&a[k])) {
      const auto& h = std::get<Korvo3::QGate>(b[k]);
      if (g->gate_type() != h.gate_type() || g->target_qubits() != h.target_qubits() ||
          g->control_qubits() != h.control_qubits() || g->is_dagger() != h.is_dagger() ||
          g->parameters().size() != h.parameters().size())
        std::abort();
      for (size_t p = 0; p < g->parameters().size(); ++p)
        if (!close(g->parameters()[p], h.parameters()[p])) std::abort();
    } else if (const auto* m = std::get_if<Korvo3::QMeasure>(&a[k])) {
      const auto& n = std::get<Korvo3::QMeasure>(b[k]);
      if (m->get_qubit() != n.get_qubit() || m->get_cbit().m_index != n.get_cbit().m_index) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QProg first;
  try {
    first = read(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;  // refused with a clear error: fine
  }
  if (first.m_nodes.empty()) return 0;  // a program's reader refuses a text that gives no node
  // Whatever reads must read again from its own written form, refused by
  // neither reader, and be written again as the same text.
  const std::string written = first.elvanir(17);
  const QProg second = read(written);
  if (second.m_nodes.empty()) std::abort();
  require_same(first, second);
  if (second.elvanir(17) != written) std::abort();
  return 0;
}
