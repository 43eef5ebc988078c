#pragma once
// Lets bench/thread_load.py time a program with the load watch off
// (KORVO_BENCH_WATCH_LOAD=0): teams then take every thread asked for,
// whatever else runs on the machine. Read once, before any benchmark runs;
// only benchmark programs read it, never the library.

#include <cstdlib>
#include <cstring>

#include "Core/Threads/internal/ParallelLoop.h"

namespace bench_team_rules {

inline const bool kApplied = [] {
  const char* value = std::getenv("KORVO_BENCH_WATCH_LOAD");
  if (value && std::strcmp(value, "0") == 0) {
    Korvo3::parallel::TeamRules rules = Korvo3::parallel::team_rules();
    rules.watch_load = false;
    Korvo3::parallel::set_team_rules(rules);
  }
  return true;
}();

}  // namespace bench_team_rules
