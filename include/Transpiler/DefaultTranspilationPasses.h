#pragma once

#include "Transpiler/Transpiler.h"

namespace Korvo3 {

class InitPass;
class LayoutPass;
class RoutingPass;
class BasicTranslationPass;
class OptimizationPass;
class SchedulingPass;

// The process-wide passes of a default transpiler. They keep no state between
// calls, so any number of transpilations may share them at once. Each is made
// on first use, so that no pass is built before the tables it reads.
class DefaultTranspilationPasses {
 public:
  DefaultTranspilationPasses() = default;
  virtual ~DefaultTranspilationPasses();

  // Initialisation, pre-optimisation, layout, routing, post-optimisation.
  TranspilationPassList get_transpilation_passes();

  static InitPass& init_pass();
  static LayoutPass& layout_pass();
  static RoutingPass& routing_pass();
  static BasicTranslationPass& translation_pass();
  static OptimizationPass& pre_optimization_pass();
  static OptimizationPass& post_optimization_pass();
  static SchedulingPass& scheduling_pass();
};

}  // namespace Korvo3
