#pragma once
// Counting the cancellation polls of a staged decomposition, and ending one
// half way through them.

#include <gtest/gtest.h>

#include "Core/Cancellation.h"

namespace stage_polls {

inline int g_polls = 0;
inline int g_stop_at = 0;

inline bool counting_poll() { return ++g_polls == g_stop_at; }

// Polls of `stage` run whole in a scope that polls at every checkpoint; then
// a run asked to end half way through them (at the last, where there is one)
// ends with Cancelled.
template <class Stage>
int polls_and_ending_midway(const Stage& stage) {
  g_polls = 0;
  g_stop_at = 0;
  {
    const Korvo3::cancellation::Scope scope(&counting_poll, 0);
    stage();
  }
  const int polls = g_polls;
  g_polls = 0;
  g_stop_at = (polls + 1) / 2;
  const Korvo3::cancellation::Scope scope(&counting_poll, 0);
  EXPECT_THROW(stage(), Korvo3::cancellation::Cancelled);
  return polls;
}

}  // namespace stage_polls
