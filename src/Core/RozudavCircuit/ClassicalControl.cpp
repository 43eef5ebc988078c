/*
 * Searches a program tree for one marked dynamic and turns a find into std::invalid_argument. The
 * program overload tests the program itself before passing its nodes on, as the node search sees
 * just what lies inside. Both overloads return normally when nothing is dynamic.
 */
#include "Core/RozudavCircuit/internal/ClassicalControl.h"

#include <stdexcept>

#include <fmt/format.h>

#include "NestedWalks.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3::internal {
namespace {

[[noreturn]] void refuse(const QProg& dynamic, const char* where) {
  throw std::invalid_argument(fmt::format(
      "{}: the program {} is dynamic (it runs under a classical condition), and classical control flow is not "
      "executed: no machine evaluates a condition checker, so the program is not run",
      where, dynamic.m_name));
}

}  // namespace

const QProg* first_dynamic_program(const std::vector<QProgNode>& nodes) {
  const QProg* found = nullptr;
  // The levels stay on the heap, so a nesting as deep as the limits allow
  // is searched on any thread's stack.
  detail::for_each_node_entering<QProg>(
      nodes,
      [&found](const QProg& program) {
        // The test on found keeps the first match whatever the walk visits after it; returning
        // false from then on keeps the walk out of further programs.
        if (!found && program.m_is_dynamic) found = &program;
        return !found;
      },
      [](const QProgNode&) {});
  return found;
}

void refuse_classical_control(const QProg& program, const char* where) {
  if (program.m_is_dynamic) refuse(program, where);
  refuse_classical_control(program.m_nodes, where);
}

void refuse_classical_control(const std::vector<QProgNode>& nodes, const char* where) {
  if (const QProg* dynamic = first_dynamic_program(nodes)) refuse(*dynamic, where);
}

}  // namespace Korvo3::internal
