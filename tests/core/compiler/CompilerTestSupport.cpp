/*
 * Scans a whole text into tokens, raising on an error token before it is stored, and hands out the
 * kind texts a token helper prepares.
 */
#include "CompilerTestSupport.h"

namespace compiler_test {

std::shared_ptr<const Token::KindTexts> elvanir_kind_texts() {
  CompilerElvanIR::ElvanIRTokenHelper helper;
  helper.prepare_token_class();
  return helper.m_kindTexts;
}

std::vector<Token> scan_all(const std::string& text) {
  ScannerSetup setup(text);
  std::vector<Token> tokens;
  for (;;) {
    Token token = setup.scanner->next();
    CompilerParser::raise_if_error(token);
    tokens.push_back(token);
    if (token.kind == Token::EndOfFile) return tokens;
  }
}

}  // namespace compiler_test
