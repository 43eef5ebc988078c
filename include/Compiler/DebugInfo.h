#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CompilerParser {

// Where a token or statement stands in its input.
struct DebugInfo {
  uint64_t line = 0;
  uint64_t column = 0;
  std::string fileName = "<input>";
  std::shared_ptr<DebugInfo> parent;

  DebugInfo() = default;
  DebugInfo(uint64_t line, uint64_t column, std::string fileName, std::shared_ptr<DebugInfo> parent)
      : line(line), column(column), fileName(std::move(fileName)), parent(std::move(parent)) {}
};

// The call-trace record of one compilation; carried along, never consulted.
struct DebugCallTree {
  std::vector<int> nodeStack{-1};
  std::vector<std::string> labels;
  int current = -1;

  DebugCallTree() = default;
  explicit DebugCallTree(const std::string& /*label*/) {}
};

}  // namespace CompilerParser
