#pragma once
// Checks that could hang or crash the test program run in a forked child, in
// a process group of its own: past its time limit the whole group is killed
// and the check fails instead of hanging the run.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace engine_test {

// "passed", or how the child ended otherwise ("failed", "killed by its time
// limit of N s", "ended by signal N").
std::string run_in_child(const std::function<bool()>& check, int seconds);

// The two halves of run_in_child, for children that run side by side: a
// child forked to run `check` (-1 where no fork), and how it ended, its group
// killed once `deadline` has passed (`seconds` names the limit).
pid_t start_child(const std::function<bool()>& check);
std::string wait_for_child(pid_t child, std::chrono::steady_clock::time_point deadline, int seconds);

// What the process maps now (the first field of /proc/self/statm), in bytes.
size_t mapped_bytes();

// Caps the calling process's address space at what it maps now and `more`
// bytes; false where the limit cannot be set. For a child: the cap stays.
bool cap_address_space(size_t more);

}  // namespace engine_test
