#pragma once
// How the adjoint gradient walks its forward and adjoint states back through
// the circuit, step by step (one step per parameterised gate).

#include <cstdint>

namespace Korvo3::adjoint_gradient {

enum class Road {
  by_size,       // the road that pays for the state size (below)
  serial,        // both states in the calling thread
  side_by_side,  // the two states at once, one thread each, one region per step
  whole_team,    // one state after the other, each gate on the whole team
};

// State sizes (amplitudes) from which the side-by-side road, then the
// whole-team road, is taken; measured by bench/thread_load_bench.cpp
// (BM_GradientRoad).
uint64_t side_by_side_from();
uint64_t whole_team_from();

// For the benchmark that measures those sizes: every step takes `road`
// (by_size restores the choice by size). Not for concurrent use.
void force_road(Road road);

}  // namespace Korvo3::adjoint_gradient
