#pragma once
// Scanning helpers shared by the compiler tests.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/internal/ElvanIRScanner.h"

namespace compiler_test {

using CompilerParser::Token;

struct ScannerSetup {
  std::shared_ptr<CompilerElvanIR::ElvanIRTokenHelper> helper = std::make_shared<CompilerElvanIR::ElvanIRTokenHelper>();
  std::shared_ptr<CompilerElvanIR::ElvanIRScanner> scanner;

  explicit ScannerSetup(const std::string& text) {
    helper->prepare_token_class();
    scanner = std::make_shared<CompilerElvanIR::ElvanIRScanner>(
        std::make_shared<CompilerParser::DebugCallTree>(), std::make_shared<std::istringstream>(text),
        helper->m_kindTexts);
    scanner->prepare_scanner_class();
  }
};

std::shared_ptr<const Token::KindTexts> elvanir_kind_texts();

// Every token up to and including the end token; a lexical error is raised.
std::vector<Token> scan_all(const std::string& text);

}  // namespace compiler_test
