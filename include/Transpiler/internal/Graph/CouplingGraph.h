#pragma once

#include "Transpiler/CouplingGraph.h"

namespace Korvo3 {

namespace internal {
// C++-only hook for deterministic tests: the budget that coupling graphs
// constructed from now on start with. Returns the previous setting.
Vf2Budget set_default_vf2_budget(const Vf2Budget& budget);
Vf2Budget default_vf2_budget();
}  // namespace internal

}  // namespace Korvo3
