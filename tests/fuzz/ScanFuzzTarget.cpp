// Scans arbitrary bytes as ElvanIR text to the end or to the first lexical
// error, checking the token stream's order.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "Compiler/CompilerError.h"
#include "Compiler/internal/ElvanIRScanner.h"

namespace {

using CompilerParser::Token;

bool before(const Token::Position& a, const Token::Position& b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompilerElvanIR::ElvanIRTokenHelper helper;
  helper.prepare_token_class();
  CompilerElvanIR::ElvanIRScanner scanner(
      std::make_shared<CompilerParser::DebugCallTree>(),
      std::make_shared<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size)),
      helper.m_kindTexts);
  scanner.prepare_scanner_class();
  Token::Position last{1, 0};
  // Every token takes at least one byte, so the end must come within size + 1 tokens.
  for (size_t count = 0; count <= size + 1; ++count) {
    const Token token = scanner.next();
    if (before(token.start, last)) std::abort();
    last = token.start;
    try {
      CompilerParser::raise_if_error(token);
    } catch (const CompilerParser::CompilerError&) {
      return 0;
    }
    (void)token.toString(helper.m_kindTexts);  // every kind renders
    if (token.kind == Token::EndOfFile) {
      // The end token stays last.
      if (scanner.next().kind != Token::EndOfFile) std::abort();
      return 0;
    }
  }
  std::abort();  // no end token
}
