#pragma once
// Runs one size of a sweep in a forked child, so that each size starts from a
// fresh heap and its peak memory is its own. The child sends back a plain
// result struct through a pipe; a child that fails (out of memory under its
// cap, an exception, a crash) gives the default result.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <type_traits>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 where it is missing.
inline double status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
  return 0;
}

template <class Result, class Run>
Result in_child(Run&& run, rlim_t address_space = RLIM_INFINITY) {
  static_assert(std::is_trivially_copyable_v<Result>, "a child's result crosses a pipe as bytes");
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (address_space != RLIM_INFINITY) {
      const rlimit cap{address_space, address_space};
      setrlimit(RLIMIT_AS, &cap);
    }
    Result result{};
    try {
      result = run();
    } catch (...) {
    }
    const bool written = write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  Result result{};
  if (child < 0 || read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = {};
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return result;
}
