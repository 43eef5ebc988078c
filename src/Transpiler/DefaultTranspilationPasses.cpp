/*
 * Supplies the shared default passes and the ordered list that a default-constructed Transpiler
 * starts with. An accessor creates its pass on the first call and returns that same object
 * afterwards, so a pass can be recognised by its address.
 */
#include "Transpiler/DefaultTranspilationPasses.h"

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"

namespace Korvo3 {

DefaultTranspilationPasses::~DefaultTranspilationPasses() = default;

// The passes are never destroyed: a thread of the program may still
// transpile while the process exits.

InitPass& DefaultTranspilationPasses::init_pass() {
  static auto* const pass = new InitPass("default", 1);
  return *pass;
}
LayoutPass& DefaultTranspilationPasses::layout_pass() {
  static auto* const pass = new LayoutPass("default", 1);
  return *pass;
}
RoutingPass& DefaultTranspilationPasses::routing_pass() {
  static auto* const pass = new RoutingPass("default", 1);
  return *pass;
}
BasicTranslationPass& DefaultTranspilationPasses::translation_pass() {
  static auto* const pass = new BasicTranslationPass("default", 1);
  return *pass;
}
OptimizationPass& DefaultTranspilationPasses::pre_optimization_pass() {
  static auto* const pass = new OptimizationPass("pre", 1);
  return *pass;
}
OptimizationPass& DefaultTranspilationPasses::post_optimization_pass() {
  static auto* const pass = new OptimizationPass("post", 1);
  return *pass;
}
SchedulingPass& DefaultTranspilationPasses::scheduling_pass() {
  static auto* const pass = new SchedulingPass("default", 1);
  return *pass;
}

// Optimization runs once before layout and once after routing. Translation and scheduling are not
// in this list; code that wants them has to ask for them separately.
TranspilationPassList DefaultTranspilationPasses::get_transpilation_passes() {
  return {init_pass(), pre_optimization_pass(), layout_pass(), routing_pass(), post_optimization_pass()};
}

// The temporary DefaultTranspilationPasses may go away at once, since the passes it hands out live
// in function statics and not in the object.
Transpiler::Transpiler() : m_passes(DefaultTranspilationPasses().get_transpilation_passes()) {}

}  // namespace Korvo3
