// The program constructor from ElvanIR text, kept beside the compiler so the
// circuit model does not depend on it.
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "Compiler/internal/IRQProgNodeCollector.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {

QProg::QProg(const std::string& text, bool is_file) : QProg() {
  auto callTree = std::make_shared<CompilerParser::DebugCallTree>("Korvo3::Compiler::construct qprog from ir");
  std::shared_ptr<std::istream> input;
  if (is_file) {
    auto file = std::make_shared<std::ifstream>(text, std::ios::in | std::ios::binary);
    if (!file->is_open()) throw CompilerParser::CompilerError("Cannot open the ElvanIR file '" + text + "'", nullptr);
    input = file;
  } else {
    input = std::make_shared<std::istringstream>(text);
  }
  // A read that failed part way ends the text early: whatever the parse
  // made of the rest, the failed read is what the caller must hear.
  try {
    CompilerElvanIR::IRQProgNodeCollector pipeline(input, callTree);
    if (!input->bad()) from_qprog_nodes(std::move(pipeline.m_parser->m_collector.get_nodes()));
  } catch (const CompilerParser::CompilerError&) {
    if (!input->bad()) throw;
  }
  if (input->bad()) throw CompilerParser::CompilerError("Cannot read the ElvanIR file '" + text + "'", nullptr);
  if (m_nodes.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

}  // namespace Korvo3
