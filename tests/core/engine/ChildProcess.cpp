#include "ChildProcess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace engine_test {

pid_t start_child(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    _exit(passed ? 0 : 1);
  }
  if (child > 0) setpgid(child, child);  // either side may get there first
  return child;
}

std::string wait_for_child(pid_t child, std::chrono::steady_clock::time_point deadline, int seconds) {
  if (child < 0) return "failed: no fork";
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      return "killed by its time limit of " + std::to_string(seconds) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "passed" : "failed";
}

std::string run_in_child(const std::function<bool()>& check, int seconds) {
  const pid_t child = start_child(check);
  return wait_for_child(child, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), seconds);
}

size_t mapped_bytes() {
  std::FILE* const file = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (file == nullptr) return 0;
  if (std::fscanf(file, "%lu", &pages) != 1) pages = 0;
  std::fclose(file);
  return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
}

bool cap_address_space(size_t more) {
  const rlim_t cap = mapped_bytes() + more;
  const rlimit limit{cap, cap};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace engine_test
