#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Compiler/DebugInfo.h"

namespace CompilerParser {

// Every failure of reading IR text: what() is "Error at line L, column C: " + message,
// or the message alone for a failure without a position (no debug record).
class CompilerError : public std::runtime_error {
 public:
  std::string message;
  std::shared_ptr<DebugInfo> debugInfo;

  CompilerError(const std::string& message, std::shared_ptr<DebugInfo> debugInfo);
  ~CompilerError() override = default;
};

// Writes the error line to the standard error stream, then throws.
[[noreturn]] void raise_compiler_error(const std::string& message, std::shared_ptr<DebugInfo> debugInfo);

}  // namespace CompilerParser
