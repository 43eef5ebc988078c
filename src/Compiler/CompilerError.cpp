#include "Compiler/CompilerError.h"

#include <iostream>

namespace CompilerParser {
namespace {

std::string located(const std::string& message, const std::shared_ptr<DebugInfo>& where) {
  const uint64_t line = where ? where->line : 0;
  const uint64_t column = where ? where->column : 0;
  return "Error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

}  // namespace

CompilerError::CompilerError(const std::string& message, std::shared_ptr<DebugInfo> debugInfo)
    : std::runtime_error(located(message, debugInfo)), message(message), debugInfo(std::move(debugInfo)) {}

void raise_compiler_error(const std::string& message, std::shared_ptr<DebugInfo> debugInfo) {
  CompilerError error(message, std::move(debugInfo));
  std::cerr << error.what() << std::endl;
  throw error;
}

}  // namespace CompilerParser
