// The program constructor from ElvanIR text, kept beside the compiler so the
// circuit model does not depend on it.
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>

#include "Compiler/internal/IRQProgNodeCollector.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {
namespace {

// The caller's text read where it is: a string stream would hold a copy of it
// through the whole read.
class TextInPlace : public std::istream {
 public:
  explicit TextInPlace(const std::string& text) : std::istream(nullptr), m_buffer(text) { rdbuf(&m_buffer); }

 private:
  struct Buffer : std::streambuf {
    explicit Buffer(const std::string& text) {
      char* first = const_cast<char*>(text.data());  // only ever read
      setg(first, first, first + text.size());
    }
  };
  Buffer m_buffer;
};

}  // namespace

QProg::QProg(const std::string& text, bool is_file) : QProg() {
  auto callTree = std::make_shared<CompilerParser::DebugCallTree>("Korvo3::Compiler::construct qprog from ir");
  std::shared_ptr<std::istream> input;
  if (is_file) {
    auto file = std::make_shared<std::ifstream>(text, std::ios::in | std::ios::binary);
    if (!file->is_open()) throw CompilerParser::CompilerError("Cannot open the ElvanIR file '" + text + "'", nullptr);
    input = file;
  } else {
    input = std::make_shared<TextInPlace>(text);
  }
  // A read that failed part way ends the text early: whatever the parse
  // made of the rest, the failed read is what the caller must hear.
  try {
    CompilerElvanIR::IRQProgNodeCollector pipeline(input, callTree);
    if (!input->bad()) {
      // The nodes are taken a piece at a time into room made once for all of
      // them, each piece given back as it empties.
      auto& collector = pipeline.m_parser->m_collector;
      m_nodes.reserve(collector.top_level_size());
      collector.take_top_level([this](CollectorNode&& node) {
        std::visit([this](auto& item) { *this << std::move(item); }, node);
      });
    }
  } catch (const CompilerParser::CompilerError&) {
    if (!input->bad()) throw;
  }
  if (input->bad()) throw CompilerParser::CompilerError("Cannot read the ElvanIR file '" + text + "'", nullptr);
  if (m_nodes.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

}  // namespace Korvo3
