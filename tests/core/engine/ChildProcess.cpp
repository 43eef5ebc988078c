#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace engine_test {

std::string run_in_child(const std::function<bool()>& check, int seconds) {
  const pid_t child = fork();
  if (child < 0) return "failed: no fork";
  if (child == 0) {
    setpgid(0, 0);
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    _exit(passed ? 0 : 1);
  }
  setpgid(child, child);  // either side may get there first
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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

}  // namespace engine_test
