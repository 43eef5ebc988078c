#pragma once
// Programs record classical control flow (a dynamic program runs under its
// condition checker) but no machine evaluates a condition: a run that walked
// such a program's body inline would apply it whatever the classical bits
// say. Every machine refuses it before any work instead.

#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"

namespace Korvo3 {
class QProg;
}  // namespace Korvo3

namespace Korvo3::internal {

// The first program, in node order, among `nodes` and the programs nested in
// them at any depth whose dynamic flag is set; nullptr when there is none.
const QProg* first_dynamic_program(const std::vector<QProgNode>& nodes);

// std::invalid_argument naming the dynamic program and `where` it was met
// when `program` is dynamic or holds a dynamic program at any depth.
void refuse_classical_control(const QProg& program, const char* where);
void refuse_classical_control(const std::vector<QProgNode>& nodes, const char* where);

}  // namespace Korvo3::internal
