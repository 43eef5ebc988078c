#pragma once

#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/Transpiler.h"

namespace Korvo3 {

namespace internal {
// A program cut at the nodes a gate graph cannot carry (noise nodes, nested
// programs kept whole): pieces.size() == separators.size() + 1.
struct ProgramPieces {
  std::vector<QProg> pieces;
  std::vector<QProgNode> separators;
};
ProgramPieces split_program(const QProg& prog);
extern const char* const kSeparatorsOnCouplingGraph;
}  // namespace internal

}  // namespace Korvo3
