#pragma once
// Checks that could hang or crash the test program run in a forked child, in
// a process group of its own: past its time limit the whole group is killed
// and the check fails instead of hanging the run.

#include <functional>
#include <string>

namespace engine_test {

// "passed", or how the child ended otherwise ("failed", "killed by its time
// limit of N s", "ended by signal N").
std::string run_in_child(const std::function<bool()>& check, int seconds);

}  // namespace engine_test
