#include "Compiler/CompilerError.h"

#include "Core/RozudavCircuit/ErrorReport.h"

namespace CompilerParser {
namespace {

// An error of the input as a whole (a file that cannot be read) has no position.
std::string located(const std::string& message, const std::shared_ptr<DebugInfo>& where) {
  if (!where) return message;
  return "Error at line " + std::to_string(where->line) + ", column " + std::to_string(where->column) + ": " + message;
}

}  // namespace

CompilerError::CompilerError(const std::string& message, std::shared_ptr<DebugInfo> debugInfo)
    : std::runtime_error(located(message, debugInfo)), message(message), debugInfo(std::move(debugInfo)) {}

void raise_compiler_error(const std::string& message, std::shared_ptr<DebugInfo> debugInfo) {
  CompilerError error(message, std::move(debugInfo));
  Korvo3::report_error_text(error.what());
  throw error;
}

}  // namespace CompilerParser
