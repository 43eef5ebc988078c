/*
 * Declares the scanner that yields the tokens of an IR stream one next() call at a time, and the
 * helper that owns the table of kind texts. The scanner shares that table through a pointer to
 * const, so it cannot alter it.
 */
#pragma once

#include <istream>
#include <memory>

#include "Compiler/DebugInfo.h"
#include "Compiler/internal/Scanner.h"
#include "Compiler/internal/Token.h"

namespace CompilerElvanIR {

using CompilerParser::DebugCallTree;
using CompilerParser::Token;

// Owner of one pipeline's kind-to-text table.
class ElvanIRTokenHelper {
 public:
  std::shared_ptr<Token::KindTexts> m_kindTexts = std::make_shared<Token::KindTexts>();

  void prepare_token_class();
};

class ElvanIRScanner : public CompilerParser::Scanner {
 public:
  ElvanIRScanner(std::shared_ptr<DebugCallTree> callTree, std::shared_ptr<std::istream> input,
                 std::shared_ptr<const Token::KindTexts> kindTexts);

  Token next() override;
  void prepare_scanner_class();

 private:
  std::shared_ptr<const Token::KindTexts> m_ownKindTexts;
  std::shared_ptr<DebugCallTree> m_ownCallTree;
  // Starts as None because no token precedes the first.
  Token::Kind m_previousKind = Token::None;
};

}  // namespace CompilerElvanIR
