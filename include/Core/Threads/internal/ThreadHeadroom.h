#pragma once
// How many more threads this process may start before the system refuses
// one. GNU's OpenMP runtime ends the process ("Thread creation failed")
// where it cannot start a thread of a team, so the library's teams
// (TeamBudget.h) grow only within what is left now under each cap:
//  - RLIMIT_NPROC, which counts every task (process or thread) of the
//    process's real user, in every process of that user;
//  - the pids.max of the process's cgroup and of each ancestor, against
//    their pids.current (a container's limit on tasks);
//  - RLIMIT_AS, against the address space the process maps now: a new
//    thread's stack is mapped at its start, and the work the calls do
//    needs room besides, so team stacks may take a quarter of what is left.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvo3::parallel {

// Tasks left unused under the task caps: other threads of the process and
// the user's other processes may start a few meanwhile.
inline constexpr int64_t kSpareTasks = 2;

// The threads of `stack_bytes` each the process may start now, at most
// `enough` (no cap, or caps that leave that many, give `enough`); 0 where
// a cap leaves none. The user's tasks are counted only where the total of
// the system's tasks does not leave `enough` under RLIMIT_NPROC.
int startable_threads(int enough, int64_t stack_bytes);

// The tasks that the pids.max of every level leaves (the least), nothing
// where no level sets one. Paths are taken under `root`: empty for this
// machine, a folder standing in for it in tests.
std::optional<int64_t> pids_left(const std::string& root = "");

// The tasks (threads of every process) whose real user is `uid`, as the
// process's /proc lists them (under `root`).
int64_t tasks_of_user(uid_t uid, const std::string& root = "");

}  // namespace Korvo3::parallel
