#pragma once

#include "Core/RozudavMachine/CPUQVM.h"

namespace Korvo3 {

namespace internal {
// Benchmark and test hook: false sends noise-free programs of more than 17
// qubits down the blocks-only preparation instead of the default transpiler.
// Returns the previous setting.
bool set_transpile_large_programs(bool enabled);
}  // namespace internal

}  // namespace Korvo3
